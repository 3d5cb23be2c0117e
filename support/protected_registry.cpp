/*
 * Carries out one registry read or write per call through a RegistryKey that lives only that long:
 * open or create the key, transfer the value, close. A failed open or create is returned at once,
 * otherwise the result of the transfer is.
 */
#include "protected_registry.h"

#include "registry_key.h"

namespace ravelgate {

DWORD ReadRegistryValue(HKEY hRoot, LPCSTR pszSubKey, LPCSTR pszValueName, DWORD *pdwType, BYTE *pData, DWORD *pcbData,
                        DWORD dwFlags)
{
    RegistryKey key;
    const DWORD dwOpen = key.Open(hRoot, pszSubKey, KEY_READ);
    if (dwOpen != ERROR_SUCCESS)
        return dwOpen;
    const DWORD dwResult = key.QueryValue(pszValueName, pdwType, pData, pcbData, dwFlags);
    key.Close();
    return dwResult;
}

DWORD WriteRegistryValue(HKEY hRoot, LPCSTR pszSubKey, LPCSTR pszValueName, DWORD dwType, const BYTE *pData,
                         DWORD cbData, DWORD dwFlags)
{
    RegistryKey key;
    // Unlike a read, a write creates a missing key, and that key stays even when SetValue then
    // fails.
    const DWORD dwCreate = key.Create(hRoot, pszSubKey, KEY_ALL_ACCESS);
    if (dwCreate != ERROR_SUCCESS)
        return dwCreate;
    const DWORD dwResult = key.SetValue(pszValueName, dwType, pData, cbData, dwFlags);
    key.Close();
    return dwResult;
}

} // namespace ravelgate
