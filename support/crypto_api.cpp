#include "crypto_api.h"

#include "once_flag.h"

namespace ravelgate {

// The library that exports CryptoAPI where there is one. The module imports
// it anyway, for the registry, so it is loaded whenever the module is. A
// test build names one without these exports, as a system without
// CryptoAPI has.
#ifndef RAVELGATE_CRYPTOAPI_LIBRARY
#define RAVELGATE_CRYPTOAPI_LIBRARY "advapi32.dll"
#endif

namespace {

OnceFlag g_lookup;
CryptoApi g_api;
bool g_bComplete = false;

template <typename Fn>
bool Look(HMODULE hLibrary, const char *pszName, Fn *ppfn)
{
    *ppfn = reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(hLibrary, pszName)));
    return *ppfn != nullptr;
}

void LookUp()
{
    HMODULE hLibrary = GetModuleHandleA(RAVELGATE_CRYPTOAPI_LIBRARY);
    if (!hLibrary)
        return;
    CryptoApi api = {};
    if (Look(hLibrary, "CryptAcquireContextA", &api.pfnAcquireContextA) &&
        Look(hLibrary, "CryptReleaseContext", &api.pfnReleaseContext) &&
        Look(hLibrary, "CryptCreateHash", &api.pfnCreateHash) && Look(hLibrary, "CryptHashData", &api.pfnHashData) &&
        Look(hLibrary, "CryptGetHashParam", &api.pfnGetHashParam) &&
        Look(hLibrary, "CryptDestroyHash", &api.pfnDestroyHash)) {
        g_api = api;
        g_bComplete = true;
    }
}

} // namespace

const CryptoApi *GetCryptoApi()
{
    g_lookup.Run(LookUp);
    return g_bComplete ? &g_api : nullptr;
}

} // namespace ravelgate
