// Owner of one open registry key, reading and writing values in the plain
// or the protected form. ANSI registry functions only.
#pragma once

#include <windows.h>

#include "unique_resource.h"

namespace ravelgate {

class RegistryKey
{
public:
    RegistryKey() = default;
    ~RegistryKey() = default; // the key owner closes a held key
    RegistryKey(const RegistryKey &) = delete;
    RegistryKey &operator=(const RegistryKey &) = delete;

    // Opens an existing key. Stores the result in status and returns it.
    DWORD Open(HKEY hRoot, LPCSTR pszSubKey, REGSAM samDesired);
    // Closes a held key, then creates the key or opens the existing one
    // (no class, non-volatile, default security). Stores the result in
    // status and returns it.
    DWORD Create(HKEY hRoot, LPCSTR pszSubKey, REGSAM samDesired);

    // Both return status unchanged while it is not 0. dwFlags bit 0
    // (kRegistryFlagProtected) selects the protected form.
    DWORD QueryValue(LPCSTR pszValueName, DWORD *pdwType, BYTE *pData, DWORD *pcbData, DWORD dwFlags);
    DWORD SetValue(LPCSTR pszValueName, DWORD dwType, const BYTE *pData, DWORD cbData, DWORD dwFlags);

    // Closes a held key; status becomes ERROR_INVALID_HANDLE.
    void Close();

    HKEY Key() const { return m_key.Get(); }
    DWORD Status() const { return m_dwStatus; }

private:
    DWORD QueryProtected(LPCSTR pszValueName, DWORD *pdwType, BYTE *pData, DWORD *pcbData);
    DWORD SetProtected(LPCSTR pszValueName, DWORD dwType, const BYTE *pData, DWORD cbData);

    ravelgate::ScopedRegistryKey m_key;
    DWORD m_dwStatus = ERROR_INVALID_HANDLE;
};

} // namespace ravelgate
