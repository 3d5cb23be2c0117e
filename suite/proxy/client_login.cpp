#include "suite/proxy/client_login.h"

#include <wincrypt.h>

#include "suite/proxy/protected_secret.h"

namespace ravelproxy {

namespace {

const char kProxyKeyPath[] = "Software\\Ravelgate\\Proxy";
const char kLoginValue[] = "Client login";
const wchar_t kBlobDescription[] = L"Ravelgate proxy client login";
// 24 characters of 62: about 143 bits, and nothing a mail client's
// settings page would choke on.
constexpr size_t kPasswordLength = 24;
const char kPasswordAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool RandomPassword(std::string *pPassword, ravelbase::Failure *pFailure)
{
    HCRYPTPROV hRaw = 0;
    if (!CryptAcquireContextW(&hRaw, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
        return ravelbase::FailWithLastError(pFailure, "cannot open the random number source");
    pPassword->clear();
    BYTE abRandom[64];
    bool bMade = true;
    while (bMade && pPassword->size() < kPasswordLength) {
        bMade = CryptGenRandom(hRaw, sizeof(abRandom), abRandom) != FALSE;
        // 62 * 4 = 248: bytes from 248 up are thrown away, so every
        // character is equally likely.
        for (size_t i = 0; bMade && i < sizeof(abRandom) && pPassword->size() < kPasswordLength; ++i)
            if (abRandom[i] < 248)
                *pPassword += kPasswordAlphabet[abRandom[i] % 62];
    }
    if (!bMade)
        ravelbase::FailWithLastError(pFailure, "cannot make a random password");
    SecureZeroMemory(abRandom, sizeof(abRandom));
    CryptReleaseContext(hRaw, 0);
    return bMade;
}

std::string WindowsUserName()
{
    char szName[256 + 1] = {};
    DWORD cch = sizeof(szName);
    if (!GetUserNameA(szName, &cch) || !szName[0])
        return "user";
    return szName;
}

bool LoadPassword(std::string *pPassword)
{
    return LoadProtectedValue(kProxyKeyPath, kLoginValue, pPassword) && pPassword->size() == kPasswordLength;
}

} // namespace

bool LoadOrCreateClientLogin(ClientLogin *pLogin, ravelbase::Failure *pFailure)
{
    pLogin->user = WindowsUserName();
    if (LoadPassword(&pLogin->password))
        return true;
    // None kept, or one that can no longer be read: a new one, which the
    // user sets up in the mail client again.
    if (!RandomPassword(&pLogin->password, pFailure) ||
        !SaveProtectedValue(kProxyKeyPath, kLoginValue, kBlobDescription, pLogin->password, pFailure)) {
        WipeSecret(&pLogin->password);
        return false;
    }
    return true;
}

bool MatchesClientLogin(const ClientLogin &login, const std::string &user, const std::string &password)
{
    if (login.password.empty() || password.size() != login.password.size())
        return false;
    unsigned char nDiffer = 0;
    for (size_t i = 0; i < password.size(); ++i)
        nDiffer |= static_cast<unsigned char>(password[i] ^ login.password[i]);
    // The user name is no secret: told apart as text, case-insensitive as
    // Windows names are.
    return nDiffer == 0 && lstrcmpiA(user.c_str(), login.user.c_str()) == 0;
}

} // namespace ravelproxy
