// Registry values read and written either unchanged or in the protected form
// (enciphered payload in a digest-checked record, stored as REG_BINARY).
#pragma once

#include <windows.h>

namespace ravelgate {

// Bit 0 of the flags of both operations: use the protected form.
constexpr DWORD kRegistryFlagProtected = 1;

// Opens hRoot\pszSubKey for reading and queries pszValueName. pdwType, pData
// and pcbData may each be null; *pcbData is the capacity of pData on the way
// in and the value's length on the way out. Returns a Win32 error code.
DWORD ReadRegistryValue(HKEY hRoot, LPCSTR pszSubKey, LPCSTR pszValueName, DWORD *pdwType, BYTE *pData, DWORD *pcbData,
                        DWORD dwFlags);

// Creates (or opens) hRoot\pszSubKey and stores cbData bytes of pData under
// pszValueName with type dwType. Returns a Win32 error code.
DWORD WriteRegistryValue(HKEY hRoot, LPCSTR pszSubKey, LPCSTR pszValueName, DWORD dwType, const BYTE *pData,
                         DWORD cbData, DWORD dwFlags);

} // namespace ravelgate
