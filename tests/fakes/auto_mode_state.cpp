/*
 * Takes a copy of one registry value under HKEY_LOCAL_MACHINE, changes that value on request and
 * writes the copy back on destruction. Two routes lead to it: plain Win32 calls that move the
 * stored bytes untouched, and WriteRegistryValue and ReadRegistryValue with
 * kRegistryFlagProtected. Saving and restoring take the plain route, so a protected value returns
 * byte for byte without being decoded. The value belongs to the whole machine, so guards that
 * overlap must end in reverse order, or the last one restores a state that another had set.
 */
#include "fakes/auto_mode_state.h"

#include "support/protected_registry.h"
#include "support/unique_resource.h"

using namespace ravelgate;

namespace fakes {

namespace {

using ravelgate::ScopedRegistryKey;

// Reads the stored value as it is; ERROR_FILE_NOT_FOUND when the key or the
// value is missing.
LONG QueryRaw(DWORD *pdwType, std::vector<BYTE> *pBytes)
{
    ScopedRegistryKey key;
    LONG nResult = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAutoModeKeyPath, 0, KEY_READ, key.Receive());
    if (nResult != ERROR_SUCCESS)
        return nResult;
    // With no buffer, this call yields only the type and the size, which the second call needs for
    // its buffer.
    DWORD cbData = 0;
    nResult = RegQueryValueExA(key.Get(), kAutoModeValueName, nullptr, pdwType, nullptr, &cbData);
    if (nResult != ERROR_SUCCESS)
        return nResult;
    pBytes->assign(cbData, 0);
    return RegQueryValueExA(key.Get(), kAutoModeValueName, nullptr, pdwType, pBytes->empty() ? nullptr : pBytes->data(),
                            &cbData);
}

} // namespace

AutoModeState::AutoModeState(InitialState initial)
{
    // The save has to come before the initial state is applied, since SetAnswered and SetAbsent
    // change the very value being read.
    LONG nResult = QueryRaw(&m_dwSavedType, &m_savedBytes);
    m_bExisted = nResult == ERROR_SUCCESS;
    // A missing value counts as saved because deleting restores it. Any other error leaves
    // m_bSaved false, and the destructor then leaves the registry alone.
    m_bSaved = m_bExisted || nResult == ERROR_FILE_NOT_FOUND;
    if (initial == Answered)
        SetAnswered();
    else if (initial == Absent)
        SetAbsent();
}

AutoModeState::~AutoModeState()
{
    if (!m_bSaved)
        return;
    // SetPlain, because saved bytes that were protected still are; SetProtected would protect them
    // a second time.
    if (m_bExisted)
        SetPlain(m_dwSavedType, m_savedBytes.data(), static_cast<DWORD>(m_savedBytes.size()));
    else
        SetAbsent();
}

DWORD AutoModeState::SetAnswered()
{
    return SetProtectedDword(1);
}

DWORD AutoModeState::SetProtectedDword(DWORD dwValue)
{
    return SetProtected(REG_DWORD, &dwValue, sizeof(dwValue));
}

DWORD AutoModeState::SetProtected(DWORD dwType, const void *pData, DWORD cbData)
{
    return WriteRegistryValue(HKEY_LOCAL_MACHINE, kAutoModeKeyPath, kAutoModeValueName, dwType,
                              static_cast<const BYTE *>(pData), cbData, kRegistryFlagProtected);
}

DWORD AutoModeState::SetPlain(DWORD dwType, const void *pData, DWORD cbData)
{
    ScopedRegistryKey key;
    // Opens the key or creates it, so a value can be written even where the key was missing.
    LONG nResult = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kAutoModeKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_ALL_ACCESS, nullptr, key.Receive(), nullptr);
    if (nResult != ERROR_SUCCESS)
        return static_cast<DWORD>(nResult);
    return static_cast<DWORD>(
        RegSetValueExA(key.Get(), kAutoModeValueName, 0, dwType, static_cast<const BYTE *>(pData), cbData));
}

DWORD AutoModeState::SetAbsent()
{
    ScopedRegistryKey key;
    LONG nResult = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAutoModeKeyPath, 0, KEY_SET_VALUE, key.Receive());
    if (nResult == ERROR_FILE_NOT_FOUND)
        return ERROR_SUCCESS;
    if (nResult != ERROR_SUCCESS)
        return static_cast<DWORD>(nResult);
    // Removes the value alone; the key and its other values stay.
    nResult = RegDeleteValueA(key.Get(), kAutoModeValueName);
    return nResult == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : static_cast<DWORD>(nResult);
}

bool AutoModeState::ReadRaw(DWORD *pdwType, std::vector<BYTE> *pBytes) const
{
    return QueryRaw(pdwType, pBytes) == ERROR_SUCCESS;
}

bool AutoModeState::ReadProtected(DWORD *pdwType, std::vector<BYTE> *pPayload) const
{
    DWORD cbData = 0;
    DWORD nResult = ReadRegistryValue(HKEY_LOCAL_MACHINE, kAutoModeKeyPath, kAutoModeValueName, pdwType, nullptr,
                                      &cbData, kRegistryFlagProtected);
    if (nResult != ERROR_SUCCESS)
        return false;
    pPayload->assign(cbData, 0);
    // An empty payload is complete after the size call, and data() of an empty vector may be null.
    if (cbData == 0)
        return true;
    nResult = ReadRegistryValue(HKEY_LOCAL_MACHINE, kAutoModeKeyPath, kAutoModeValueName, pdwType, pPayload->data(),
                                &cbData, kRegistryFlagProtected);
    return nResult == ERROR_SUCCESS;
}

} // namespace fakes
