/*
 * Keeps one registry value per upstream under the user's own hive, holding the user name and
 * password sealed together by the system's data protection. Saving joins the two around a zero
 * byte, encrypts them and writes the result; loading reads, decrypts and splits at that byte. The
 * plain copies and decrypted buffers made here are overwritten before their memory is given up.
 */
#include "upstream_credentials.h"

#include <wincrypt.h>

#include <vector>

#include "support/unique_resource.h"

namespace ravelproxy {

namespace {

const char kCredentialsKeyPath[] = "Software\\Ravelgate\\Proxy\\Upstream credentials";
const wchar_t kBlobDescription[] = L"Ravelgate upstream credentials";

// Local memory the data protection functions hand out.
struct LocalBlob
{
    // Starts empty, so the destructor does nothing when the protection call failed and handed out
    // no memory.
    DATA_BLOB blob = {0, nullptr};
    ~LocalBlob()
    {
        if (blob.pbData) {
            SecureZeroMemory(blob.pbData, blob.cbData);
            LocalFree(blob.pbData);
        }
    }
};

} // namespace

void WipeSecret(std::string *pSecret)
{
    // An empty string has no bytes to overwrite. The wipe must come before clear(), which forgets
    // the length.
    if (!pSecret->empty())
        SecureZeroMemory(&(*pSecret)[0], pSecret->size());
    pSecret->clear();
}

bool SaveUpstreamCredentials(const std::string &upstream, const UpstreamCredentials &credentials, DWORD *pdwError)
{
    // The user name, a zero byte, the password: neither may hold a zero byte.
    std::string plain = credentials.user + std::string(1, '\0') + credentials.password;
    // The blob only points into plain, so plain must stay unchanged until the encryption is done.
    // User "ann" with password "pw" gives 3 + 1 + 2 = 6 bytes.
    DATA_BLOB in = {static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE *>(&plain[0])};
    LocalBlob out;
    BOOL bProtected =
        CryptProtectData(&in, kBlobDescription, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob);
    *pdwError = bProtected ? 0 : GetLastError();
    // Comes after GetLastError is read, as a later call could replace the error code.
    WipeSecret(&plain);
    if (!bProtected)
        return false;
    ravelgate::ScopedRegistryKey key;
    LONG nStatus = RegCreateKeyExA(HKEY_CURRENT_USER, kCredentialsKeyPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                   key.Receive(), nullptr);
    if (nStatus == ERROR_SUCCESS)
        nStatus = RegSetValueExA(key.Get(), upstream.c_str(), 0, REG_BINARY, out.blob.pbData, out.blob.cbData);
    *pdwError = static_cast<DWORD>(nStatus);
    return nStatus == ERROR_SUCCESS;
}

bool LoadUpstreamCredentials(const std::string &upstream, UpstreamCredentials *pCredentials)
{
    ravelgate::ScopedRegistryKey key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kCredentialsKeyPath, 0, KEY_QUERY_VALUE, key.Receive()) != ERROR_SUCCESS)
        return false;
    DWORD dwType = 0;
    DWORD cb = 0;
    // The first query asks only for type and size, so nothing is allocated for an empty value,
    // another type or more than 64 KiB.
    if (RegQueryValueExA(key.Get(), upstream.c_str(), nullptr, &dwType, nullptr, &cb) != ERROR_SUCCESS ||
        dwType != REG_BINARY || cb == 0 || cb > 64 * 1024)
        return false;
    std::vector<BYTE> sealed(cb);
    if (RegQueryValueExA(key.Get(), upstream.c_str(), nullptr, &dwType, sealed.data(), &cb) != ERROR_SUCCESS)
        return false;
    DATA_BLOB in = {cb, sealed.data()};
    LocalBlob out;
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob))
        return false;
    std::string plain(reinterpret_cast<const char *>(out.blob.pbData), out.blob.cbData);
    // For "ann", zero, "pw" nZero is 3. A missing separator or an empty user name (nZero 0) is
    // refused and leaves pCredentials untouched; an empty password is accepted.
    const size_t nZero = plain.find('\0');
    bool bGood = nZero != std::string::npos && nZero > 0;
    if (bGood) {
        pCredentials->user = plain.substr(0, nZero);
        pCredentials->password = plain.substr(nZero + 1);
    }
    WipeSecret(&plain);
    return bGood;
}

} // namespace ravelproxy
