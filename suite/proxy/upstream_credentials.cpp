/*
 * Packs user name and password into one string for the protected store, one value per upstream
 * under a shared registry key, and splits it again on loading. The key's last write time serves as
 * a change mark that needs no decrypting.
 */
#include "suite/proxy/upstream_credentials.h"

#include "support/unique_resource.h"

namespace ravelproxy {

namespace {

const char kCredentialsKeyPath[] = "Software\\Ravelgate\\Proxy\\Upstream credentials";
const wchar_t kBlobDescription[] = L"Ravelgate upstream credentials";

} // namespace

bool SaveUpstreamCredentials(const std::string &upstream, const UpstreamCredentials &credentials,
                             ravelbase::Failure *pFailure)
{
    // The user name, a zero byte, the password: neither may hold a zero byte.
    std::string plain = credentials.user + std::string(1, '\0') + credentials.password;
    ravelbase::Failure saveFailure;
    const bool bSaved =
        SaveProtectedValue(kCredentialsKeyPath, upstream.c_str(), kBlobDescription, plain, &saveFailure);
    // Done whether or not the save worked, so the result waits in bSaved and its code in
    // saveFailure.
    WipeSecret(&plain);
    return bSaved || ravelbase::Fail(pFailure, "the credentials could not be kept", saveFailure.nCode);
}

FILETIME UpstreamCredentialsWritten()
{
    FILETIME ftWritten = {};
    ravelgate::ScopedRegistryKey key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kCredentialsKeyPath, 0, KEY_QUERY_VALUE, key.Receive()) == ERROR_SUCCESS &&
        RegQueryInfoKeyA(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, &ftWritten) != ERROR_SUCCESS)
        ftWritten = FILETIME();
    return ftWritten;
}

bool LoadUpstreamCredentials(const std::string &upstream, UpstreamCredentials *pCredentials)
{
    std::string plain;
    if (!LoadProtectedValue(kCredentialsKeyPath, upstream.c_str(), &plain))
        return false;
    const size_t nZero = plain.find('\0');
    // The first zero byte splits: for "ann", a zero byte and "pw", nZero is 3 and the password
    // starts at 4. An empty password is accepted; an empty user name is not, and *pCredentials
    // then stays as it was.
    bool bGood = nZero != std::string::npos && nZero > 0;
    if (bGood) {
        pCredentials->user = plain.substr(0, nZero);
        pCredentials->password = plain.substr(nZero + 1);
    }
    WipeSecret(&plain);
    return bGood;
}

} // namespace ravelproxy
