// The CryptoAPI functions of the MD5 digest, looked up at run time. A
// system without CryptoAPI must still load the module: only the digest is
// then unavailable, which its callers treat as a digest that does not match.
#pragma once

#include <windows.h>
#include <wincrypt.h>

namespace ravelgate {

struct CryptoApi
{
    BOOL(WINAPI *pfnAcquireContextA)(HCRYPTPROV *, LPCSTR, LPCSTR, DWORD, DWORD);
    BOOL(WINAPI *pfnReleaseContext)(HCRYPTPROV, DWORD);
    BOOL(WINAPI *pfnCreateHash)(HCRYPTPROV, ALG_ID, HCRYPTKEY, DWORD, HCRYPTHASH *);
    BOOL(WINAPI *pfnHashData)(HCRYPTHASH, const BYTE *, DWORD, DWORD);
    BOOL(WINAPI *pfnGetHashParam)(HCRYPTHASH, DWORD, BYTE *, DWORD *, DWORD);
    BOOL(WINAPI *pfnDestroyHash)(HCRYPTHASH);
};

// All six functions, or null when any one is missing. Looked up once per
// process.
const CryptoApi *GetCryptoApi();

} // namespace ravelgate
