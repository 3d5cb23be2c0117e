/*
 * Makes random tokens and compares candidates with them. An empty token stands for none:
 * MakeAccessToken leaves the caller's string empty when it fails, and AccessTokenMatches accepts
 * nothing against it.
 */
#include "suite/html_dialog/access_token.h"

#include <windows.h>
#include <wincrypt.h>

namespace raveldialog {

namespace {

// The provider handle lives for one token only.
class CryptProvider
{
public:
    CryptProvider()
    {
        // CRYPT_VERIFYCONTEXT needs no stored key container, and CRYPT_SILENT keeps the provider
        // from showing any window.
        if (!CryptAcquireContextA(&m_hProvider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
            m_hProvider = 0;
    }
    ~CryptProvider()
    {
        if (m_hProvider)
            CryptReleaseContext(m_hProvider, 0);
    }
    CryptProvider(const CryptProvider &) = delete;
    CryptProvider &operator=(const CryptProvider &) = delete;

    HCRYPTPROV Get() const { return m_hProvider; }

private:
    HCRYPTPROV m_hProvider = 0;
};

} // namespace

bool MakeAccessToken(std::string *pToken)
{
    if (!pToken)
        return false;
    pToken->clear();
    CryptProvider provider;
    if (!provider.Get())
        return false;
    BYTE abRandom[kAccessTokenBytes] = {};
    if (!CryptGenRandom(provider.Get(), sizeof(abRandom), abRandom))
        return false;
    static const char Digits[] = "0123456789abcdef";
    std::string token;
    token.reserve(kAccessTokenChars);
    for (BYTE b : abRandom) {
        // High half first: the byte 0xA7 becomes "a7".
        token.push_back(Digits[b >> 4]);
        token.push_back(Digits[b & 0x0F]);
    }
    // A plain memset on a buffer that is not read again could be optimized away.
    SecureZeroMemory(abRandom, sizeof(abRandom));
    *pToken = token;
    return true;
}

bool AccessTokenMatches(const std::string &token, const char *pCandidate, size_t cchCandidate)
{
    if (token.empty() || !pCandidate || cchCandidate != token.size())
        return false;
    // Collects the differing bits of all positions; leaving the loop at the first mismatch would
    // show in the time taken.
    unsigned char nDifference = 0;
    for (size_t i = 0; i < cchCandidate; ++i)
        nDifference |= static_cast<unsigned char>(token[i] ^ pCandidate[i]);
    return nDifference == 0;
}

} // namespace raveldialog
