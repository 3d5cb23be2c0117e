/*
 * Keeps short secrets in the current user's registry hive, encrypted by the system for that user,
 * and reads them back. Saving encrypts a copy and then writes the result as a binary value;
 * loading checks type and size before it decrypts. Clear-text buffers made along the way are
 * overwritten before they are released.
 */
#include "suite/proxy/protected_secret.h"

#include <wincrypt.h>

#include <vector>

#include "support/unique_resource.h"

namespace ravelproxy {

namespace {

// Local memory the data protection functions hand out, wiped before it goes.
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

} // namespace

void WipeSecret(std::string *pSecret)
{
    // clear() alone only sets the length and leaves the old bytes in memory, so they are
    // overwritten first.
    if (!pSecret->empty())
        SecureZeroMemory(&(*pSecret)[0], pSecret->size());
    pSecret->clear();
}

bool SaveProtectedValue(const char *pszKeyPath, const char *pszValue, const wchar_t *pszDescription,
                        const std::string &plain, ravelbase::Failure *pFailure)
{
    std::string copy = plain; // the data protection call takes a writable buffer
    DATA_BLOB in = {static_cast<DWORD>(copy.size()), reinterpret_cast<BYTE *>(copy.empty() ? nullptr : &copy[0])};
    LocalBlob out;
    BOOL bProtected =
        CryptProtectData(&in, pszDescription, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob);
    // Taken before WipeSecret, so that nothing called in between can change it. The copy is wiped
    // whether or not encryption worked; plain itself stays the caller's to wipe.
    const DWORD dwProtectError = bProtected ? 0 : GetLastError();
    WipeSecret(&copy);
    if (!bProtected)
        return ravelbase::Fail(pFailure, "cannot encrypt the secret", dwProtectError);
    ravelgate::ScopedRegistryKey key;
    // Registry calls return their error code and do not set GetLastError, hence nStatus is passed
    // on below.
    LONG nStatus =
        RegCreateKeyExA(HKEY_CURRENT_USER, pszKeyPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.Receive(), nullptr);
    if (nStatus == ERROR_SUCCESS)
        nStatus = RegSetValueExA(key.Get(), pszValue, 0, REG_BINARY, out.blob.pbData, out.blob.cbData);
    if (nStatus != ERROR_SUCCESS)
        return ravelbase::Fail(pFailure, "cannot keep the secret in the registry", static_cast<DWORD>(nStatus));
    return true;
}

bool LoadProtectedValue(const char *pszKeyPath, const char *pszValue, std::string *pPlain)
{
    ravelgate::ScopedRegistryKey key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, pszKeyPath, 0, KEY_QUERY_VALUE, key.Receive()) != ERROR_SUCCESS)
        return false;
    DWORD dwType = 0;
    DWORD cb = 0;
    // The first query asks only for type and size. An empty value, one over 64 KB or one of
    // another type is refused before any buffer is made.
    if (RegQueryValueExA(key.Get(), pszValue, nullptr, &dwType, nullptr, &cb) != ERROR_SUCCESS ||
        dwType != REG_BINARY || cb == 0 || cb > 64 * 1024)
        return false;
    std::vector<BYTE> sealed(cb);
    if (RegQueryValueExA(key.Get(), pszValue, nullptr, &dwType, sealed.data(), &cb) != ERROR_SUCCESS)
        return false;
    DATA_BLOB in = {cb, sealed.data()};
    LocalBlob out;
    // With the UI forbidden, a value that would need a prompt fails instead of blocking.
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob))
        return false;
    // Copied by length, so zero bytes in the secret survive. pPlain is untouched on every failure
    // above, and on success the caller should wipe it with WipeSecret after use.
    pPlain->assign(reinterpret_cast<const char *>(out.blob.pbData), out.blob.cbData);
    return true;
}

} // namespace ravelproxy
