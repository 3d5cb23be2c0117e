/*
 * Hashes a buffer with MD5 through CryptoAPI functions found at run time. Md5Hash does the work:
 * it opens a provider context, creates a hash on it, feeds the data and reads the result.
 * Md5Digest refuses empty input before calling it, and Md5Verify compares the outcome of Md5Digest
 * with 16 expected bytes.
 */
#include "md5_digest.h"

#include "crypto_api.h"
#include "unique_resource.h"

#include <cstring>

namespace ravelgate {

namespace {

// Handles are only ever held once the functions were found.
struct CryptProviderTraits
{
    using Type = HCRYPTPROV;
    static Type Empty() noexcept { return 0; }
    static bool IsEmpty(Type h) noexcept { return h == 0; }
    static bool Close(Type h) noexcept { return GetCryptoApi()->pfnReleaseContext(h, 0) != FALSE; }
};

struct CryptHashTraits
{
    using Type = HCRYPTHASH;
    static Type Empty() noexcept { return 0; }
    static bool IsEmpty(Type h) noexcept { return h == 0; }
    static bool Close(Type h) noexcept { return GetCryptoApi()->pfnDestroyHash(h) != FALSE; }
};

using ScopedCryptProvider = ravelgate::UniqueResource<CryptProviderTraits>;
using ScopedCryptHash = ravelgate::UniqueResource<CryptHashTraits>;

} // namespace

bool Md5Hash(const BYTE *pData, DWORD cbData, BYTE *pDigest)
{
    if (!pDigest || (!pData && cbData != 0))
        return false;
    const CryptoApi *pApi = GetCryptoApi();
    if (!pApi)
        return false;
    // A verify-only context needs no key container and so works for every user.
    ScopedCryptProvider provider;
    if (!pApi->pfnAcquireContextA(provider.Receive(), nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT))
        return false;
    // Declared after the provider, so it is destroyed first, while the context it was created on
    // is still open.
    ScopedCryptHash hash;
    if (!pApi->pfnCreateHash(provider.Get(), CALG_MD5, 0, 0, hash.Receive()))
        return false;
    // With no data the hash is read as created, which gives the digest of a zero-length message.
    if (cbData != 0 && !pApi->pfnHashData(hash.Get(), pData, cbData, 0))
        return false;
    BYTE digest[kMd5DigestSize];
    DWORD cbDigest = sizeof(digest);
    // Read into a local buffer first, so pDigest stays untouched when this fails or the length is
    // not 16.
    if (!pApi->pfnGetHashParam(hash.Get(), HP_HASHVAL, digest, &cbDigest, 0) || cbDigest != kMd5DigestSize)
        return false;
    std::memcpy(pDigest, digest, kMd5DigestSize);
    return true;
}

bool Md5Digest(const BYTE *pData, DWORD cbData, BYTE *pDigest)
{
    if (!pData || cbData < 1)
        return false;
    return Md5Hash(pData, cbData, pDigest);
}

bool Md5Verify(const BYTE *pData, DWORD cbData, const BYTE *pExpected)
{
    if (!pExpected)
        return false;
    BYTE digest[kMd5DigestSize];
    if (!Md5Digest(pData, cbData, digest))
        return false;
    return std::memcmp(digest, pExpected, kMd5DigestSize) == 0;
}

} // namespace ravelgate
