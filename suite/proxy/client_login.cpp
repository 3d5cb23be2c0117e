#include "client_login.h"

#include <wincrypt.h>

#include <vector>

#include "support/unique_resource.h"
#include "upstream_credentials.h"

namespace ravelproxy {

namespace {

const char kProxyKeyPath[] = "Software\\Ravelgate\\Proxy";
const char kLoginValue[] = "Client login";
const wchar_t kBlobDescription[] = L"Ravelgate proxy client login";
// 24 characters of 62: about 143 bits, and nothing a mail client's
// settings page would choke on.
constexpr size_t kPasswordLength = 24;
const char kPasswordAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

struct LocalBlob
{
    DATA_BLOB blob = {0, nullptr};
    ~LocalBlob()
    {
        if (blob.pbData) {
            SecureZeroMemory(blob.pbData, blob.cbData);
            LocalFree(blob.pbData);
        }
    }
};

bool RandomPassword(std::string *pPassword, DWORD *pdwError)
{
    HCRYPTPROV hRaw = 0;
    if (!CryptAcquireContextW(&hRaw, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) {
        *pdwError = GetLastError();
        return false;
    }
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
    *pdwError = bMade ? 0 : GetLastError();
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
    ravelgate::ScopedRegistryKey key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kProxyKeyPath, 0, KEY_QUERY_VALUE, key.Receive()) != ERROR_SUCCESS)
        return false;
    DWORD dwType = 0;
    DWORD cb = 0;
    if (RegQueryValueExA(key.Get(), kLoginValue, nullptr, &dwType, nullptr, &cb) != ERROR_SUCCESS ||
        dwType != REG_BINARY || cb == 0 || cb > 64 * 1024)
        return false;
    std::vector<BYTE> sealed(cb);
    if (RegQueryValueExA(key.Get(), kLoginValue, nullptr, &dwType, sealed.data(), &cb) != ERROR_SUCCESS)
        return false;
    DATA_BLOB in = {cb, sealed.data()};
    LocalBlob out;
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob))
        return false;
    pPassword->assign(reinterpret_cast<const char *>(out.blob.pbData), out.blob.cbData);
    return pPassword->size() == kPasswordLength;
}

bool SavePassword(std::string password, DWORD *pdwError)
{
    DATA_BLOB in = {static_cast<DWORD>(password.size()), reinterpret_cast<BYTE *>(&password[0])};
    LocalBlob out;
    BOOL bProtected =
        CryptProtectData(&in, kBlobDescription, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob);
    *pdwError = bProtected ? 0 : GetLastError();
    WipeSecret(&password);
    if (!bProtected)
        return false;
    ravelgate::ScopedRegistryKey key;
    LONG nStatus = RegCreateKeyExA(HKEY_CURRENT_USER, kProxyKeyPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                   key.Receive(), nullptr);
    if (nStatus == ERROR_SUCCESS)
        nStatus = RegSetValueExA(key.Get(), kLoginValue, 0, REG_BINARY, out.blob.pbData, out.blob.cbData);
    *pdwError = static_cast<DWORD>(nStatus);
    return nStatus == ERROR_SUCCESS;
}

} // namespace

bool LoadOrCreateClientLogin(ClientLogin *pLogin, DWORD *pdwError)
{
    *pdwError = 0;
    pLogin->user = WindowsUserName();
    if (LoadPassword(&pLogin->password))
        return true;
    // None kept, or one that can no longer be read: a new one, which the
    // user sets up in the mail client again.
    if (!RandomPassword(&pLogin->password, pdwError) || !SavePassword(pLogin->password, pdwError)) {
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
