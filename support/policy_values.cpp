#include "policy_values.h"

#include "unique_resource.h"

namespace ravelgate {

const wchar_t kPolicyKeyPath[] = L"Software\\Policies\\Ravelgate";

namespace {

// The levels in the order they are asked: the machine's policy wins.
const struct
{
    HKEY hRoot;
    PolicySource source;
} kLevels[] = {{HKEY_LOCAL_MACHINE, PolicySource::Machine}, {HKEY_CURRENT_USER, PolicySource::User}};

// The policy key of one level, or an empty owner when it does not exist
// there. A sub-key is joined below the Ravelgate key.
ScopedRegistryKey OpenPolicyKey(HKEY hRoot, LPCWSTR pszSubKey)
{
    wchar_t szPath[MAX_PATH];
    if (pszSubKey && *pszSubKey) {
        if (lstrlenW(kPolicyKeyPath) + 1 + lstrlenW(pszSubKey) >= MAX_PATH)
            return ScopedRegistryKey();
        lstrcpyW(szPath, kPolicyKeyPath);
        lstrcatW(szPath, L"\\");
        lstrcatW(szPath, pszSubKey);
    } else {
        lstrcpyW(szPath, kPolicyKeyPath);
    }
    ScopedRegistryKey key;
    if (RegOpenKeyExW(hRoot, szPath, 0, KEY_QUERY_VALUE, key.Receive()) != ERROR_SUCCESS)
        return ScopedRegistryKey();
    return key;
}

// Reads one value of the expected type from one level's key: the
// registry's error when the key or the value is missing there or larger
// than the buffer, ERROR_INVALID_DATATYPE for a value of another type.
LONG QueryLevel(HKEY hKey, LPCWSTR pszName, DWORD dwExpectedType, BYTE *pData, DWORD cbData, DWORD *pcbRead)
{
    if (!hKey)
        return ERROR_FILE_NOT_FOUND;
    DWORD dwType = REG_NONE;
    DWORD cb = cbData;
    const LONG lError = RegQueryValueExW(hKey, pszName, nullptr, &dwType, pData, &cb);
    if (lError != ERROR_SUCCESS)
        return lError;
    if (dwType != dwExpectedType)
        return ERROR_INVALID_DATATYPE;
    *pcbRead = cb;
    return ERROR_SUCCESS;
}

bool ReadLevel(HKEY hKey, LPCWSTR pszName, DWORD dwExpectedType, BYTE *pData, DWORD cbData, DWORD *pcbRead)
{
    return QueryLevel(hKey, pszName, dwExpectedType, pData, cbData, pcbRead) == ERROR_SUCCESS;
}

} // namespace

const char *PolicySourceName(PolicySource source)
{
    switch (source) {
    case PolicySource::Machine:
        return "machine policy";
    case PolicySource::User:
        return "user policy";
    case PolicySource::None:
        break;
    }
    return "";
}

PolicyArea::PolicyArea(LPCWSTR pszSubKey)
{
    for (size_t i = 0; i < ARRAYSIZE(kLevels); ++i)
        m_keys[i] = OpenPolicyKey(kLevels[i].hRoot, pszSubKey);
}

PolicySource PolicyArea::ReadDword(LPCWSTR pszName, DWORD *pdwValue) const
{
    for (size_t i = 0; i < ARRAYSIZE(kLevels); ++i) {
        DWORD dwValue = 0;
        DWORD cbRead = 0;
        if (ReadLevel(m_keys[i].Get(), pszName, REG_DWORD, reinterpret_cast<BYTE *>(&dwValue), sizeof(dwValue),
                      &cbRead) &&
            cbRead == sizeof(dwValue)) {
            *pdwValue = dwValue;
            return kLevels[i].source;
        }
    }
    return PolicySource::None;
}

PolicySource PolicyArea::ReadText(LPCWSTR pszName, wchar_t *pszText, DWORD cchText) const
{
    if (cchText == 0)
        return PolicySource::None;
    for (size_t i = 0; i < ARRAYSIZE(kLevels); ++i) {
        DWORD cbRead = 0;
        // One character is kept back for the null a stored text may lack.
        if (!ReadLevel(m_keys[i].Get(), pszName, REG_SZ, reinterpret_cast<BYTE *>(pszText),
                       (cchText - 1) * sizeof(wchar_t), &cbRead))
            continue;
        pszText[cbRead / sizeof(wchar_t)] = L'\0';
        return kLevels[i].source;
    }
    pszText[0] = L'\0';
    return PolicySource::None;
}

PolicySource KeptPolicyArea::ReadDword(LPCWSTR pszName, DWORD *pdwValue)
{
    for (size_t i = 0; i < ARRAYSIZE(kLevels); ++i) {
        // A second try only after the key was found deleted under us.
        for (int nTry = 0; nTry < 2; ++nTry) {
            if (!m_keys[i])
                m_keys[i] = OpenPolicyKey(kLevels[i].hRoot, m_pszSubKey);
            DWORD dwValue = 0;
            DWORD cbRead = 0;
            const LONG lError = QueryLevel(m_keys[i].Get(), pszName, REG_DWORD, reinterpret_cast<BYTE *>(&dwValue),
                                           sizeof(dwValue), &cbRead);
            if (lError == ERROR_SUCCESS && cbRead == sizeof(dwValue)) {
                *pdwValue = dwValue;
                return kLevels[i].source;
            }
            if (!m_keys[i] || lError == ERROR_SUCCESS || lError == ERROR_FILE_NOT_FOUND || lError == ERROR_MORE_DATA ||
                lError == ERROR_INVALID_DATATYPE)
                break; // not set at this level
            m_keys[i].Reset();
        }
    }
    return PolicySource::None;
}

PolicySource ReadPolicyDword(LPCWSTR pszSubKey, LPCWSTR pszName, DWORD *pdwValue)
{
    return PolicyArea(pszSubKey).ReadDword(pszName, pdwValue);
}

PolicySource ReadPolicyText(LPCWSTR pszSubKey, LPCWSTR pszName, wchar_t *pszText, DWORD cchText)
{
    return PolicyArea(pszSubKey).ReadText(pszName, pszText, cchText);
}

} // namespace ravelgate
