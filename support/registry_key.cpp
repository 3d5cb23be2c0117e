/*
 * Holds one open registry key together with the result of opening it, and moves values through it
 * unchanged or as protected records. Open or Create has to succeed first: until then QueryValue
 * and SetValue just return the stored status, and Close sets an error there so that a closed key
 * is refused too. Results of value calls are returned but not stored, so a missing value does not
 * block later calls. In the protected form the caller's type travels inside the record, while the
 * registry sees REG_BINARY.
 */
#include "registry_key.h"

#include "protected_record.h"
#include "protected_registry.h"

#include <cstdlib>

namespace ravelgate {

namespace {

// Records up to this size are read and written without a heap allocation.
constexpr DWORD kStackRecordSize = 500;

} // namespace

DWORD RegistryKey::Open(HKEY hRoot, LPCSTR pszSubKey, REGSAM samDesired)
{
    // Receive closes a key that is still held before the call is made, so opening twice does not
    // leak the first key.
    m_dwStatus = RegOpenKeyExA(hRoot, pszSubKey, 0, samDesired, m_key.Receive());
    if (m_dwStatus != ERROR_SUCCESS)
        m_key.Detach(); // whatever a failed call left in the slot is no key
    return m_dwStatus;
}

DWORD RegistryKey::Create(HKEY hRoot, LPCSTR pszSubKey, REGSAM samDesired)
{
    Close();
    m_dwStatus = RegCreateKeyExA(hRoot, pszSubKey, 0, nullptr, REG_OPTION_NON_VOLATILE, samDesired, nullptr,
                                 m_key.Receive(), nullptr);
    if (m_dwStatus != ERROR_SUCCESS)
        m_key.Detach();
    return m_dwStatus;
}

void RegistryKey::Close()
{
    m_key.Reset();
    m_dwStatus = ERROR_INVALID_HANDLE;
}

DWORD RegistryKey::QueryValue(LPCSTR pszValueName, DWORD *pdwType, BYTE *pData, DWORD *pcbData, DWORD dwFlags)
{
    if (m_dwStatus != ERROR_SUCCESS)
        return m_dwStatus;
    if (dwFlags & kRegistryFlagProtected)
        return QueryProtected(pszValueName, pdwType, pData, pcbData);
    return RegQueryValueExA(m_key.Get(), pszValueName, nullptr, pdwType, pData, pcbData);
}

DWORD RegistryKey::SetValue(LPCSTR pszValueName, DWORD dwType, const BYTE *pData, DWORD cbData, DWORD dwFlags)
{
    if (m_dwStatus != ERROR_SUCCESS)
        return m_dwStatus;
    if (dwFlags & kRegistryFlagProtected)
        return SetProtected(pszValueName, dwType, pData, cbData);
    return RegSetValueExA(m_key.Get(), pszValueName, 0, dwType, pData, cbData);
}

DWORD RegistryKey::QueryProtected(LPCSTR pszValueName, DWORD *pdwType, BYTE *pData, DWORD *pcbData)
{
    // The caller must want at least the type or the length; pData alone comes without a capacity.
    if (!pdwType && !pcbData)
        return ERROR_INVALID_PARAMETER;

    BYTE stackRecord[kStackRecordSize];
    BYTE *pRecord = stackRecord;
    DWORD dwStoredType = REG_NONE;
    DWORD cbRecord = sizeof(stackRecord);
    DWORD dwResult = RegQueryValueExA(m_key.Get(), pszValueName, nullptr, &dwStoredType, pRecord, &cbRecord);

    ravelgate::ScopedHeapText heapRecord; // freed on every return below
    // The failed first read has put the needed size into cbRecord, which now sizes the heap block
    // and serves as its capacity in the second read.
    if (dwResult == ERROR_MORE_DATA) {
        heapRecord.Attach(static_cast<char *>(std::malloc(cbRecord)));
        if (!heapRecord)
            return ERROR_NOT_ENOUGH_MEMORY;
        pRecord = reinterpret_cast<BYTE *>(heapRecord.Get());
        dwResult = RegQueryValueExA(m_key.Get(), pszValueName, nullptr, &dwStoredType, pRecord, &cbRecord);
    }
    if (dwResult != ERROR_SUCCESS)
        return dwResult;
    // SetProtected stores nothing but REG_BINARY, so a value of another type cannot be a record.
    if (dwStoredType != REG_BINARY)
        return ERROR_INVALID_DATA;
    // Decoding zeroes the digest field, but only in this local copy; the registry value is
    // untouched.
    return DecodeProtectedRecord(pRecord, cbRecord, pdwType, pData, pcbData);
}

DWORD RegistryKey::SetProtected(LPCSTR pszValueName, DWORD dwType, const BYTE *pData, DWORD cbData)
{
    if (!pData || cbData == 0)
        return ERROR_INVALID_PARAMETER;
    // A record whose size does not fit 32 bits cannot be allocated either.
    if (cbData > MAXDWORD - kProtectedRecordHeaderSize)
        return ERROR_NOT_ENOUGH_MEMORY;

    const DWORD cbRecord = cbData + kProtectedRecordHeaderSize;
    BYTE stackRecord[kStackRecordSize];
    BYTE *pRecord = stackRecord;
    ravelgate::ScopedHeapText heapRecord; // freed on every return below
    // A payload of 468 bytes makes a record of 500 and still fits the stack buffer; 469 bytes need
    // the heap.
    if (cbRecord > kStackRecordSize) {
        heapRecord.Attach(static_cast<char *>(std::malloc(cbRecord)));
        if (!heapRecord)
            return ERROR_NOT_ENOUGH_MEMORY;
        pRecord = reinterpret_cast<BYTE *>(heapRecord.Get());
    }
    // The capacity passed is exactly header plus payload. The registry is written only after
    // encoding has succeeded, so a failure here leaves the old value in place.
    const DWORD dwResult = EncodeProtectedRecord(pData, cbData, dwType, pRecord, cbRecord);
    if (dwResult != ERROR_SUCCESS)
        return dwResult;
    return RegSetValueExA(m_key.Get(), pszValueName, 0, REG_BINARY, pRecord, cbRecord);
}

} // namespace ravelgate
