#include "suite/ui_library/locator_registration.h"

#include <ravelgate/ravelgate.h>

#include "support/unique_resource.h"

namespace tessaran {

namespace {

constexpr const char *kClassKey = "CLSID\\" RAVELGATE_UI_LIBRARY_LOCATOR_TEXT;
constexpr const char *kServerKey = "CLSID\\" RAVELGATE_UI_LIBRARY_LOCATOR_TEXT "\\InprocServer32";
constexpr const char *kClassDescription = "Ravelgate slide alert library";

HRESULT FromWin32(LONG nError)
{
    return nError == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(nError));
}

// A path cut by the buffer would register another file: refused.
bool OwnPath(HMODULE hSelf, char *pszPath, DWORD cchPath)
{
    // A cut path comes back with a length of at least cchPath - 1, so with MAX_PATH (260) only
    // lengths 1 to 258 pass.
    const DWORD nLength = GetModuleFileNameA(hSelf, pszPath, cchPath);
    return nLength > 0 && nLength < cchPath - 1;
}

LONG SetText(HKEY hKey, const char *pszName, const char *pszValue)
{
    // A null name sets the key's default value. REG_SZ data counts its terminator, hence the + 1:
    // a 29-character text is stored as 30 bytes.
    return RegSetValueExA(hKey, pszName, 0, REG_SZ, reinterpret_cast<const BYTE *>(pszValue), lstrlenA(pszValue) + 1);
}

// Whether the registered path names this file, also when written in
// another case or in its short form.
bool NamesSelf(const char *pszRegistered, const char *pszSelf)
{
    if (lstrcmpiA(pszRegistered, pszSelf) == 0)
        return true;
    char szRegisteredShort[MAX_PATH];
    char szSelfShort[MAX_PATH];
    const DWORD nRegistered = GetShortPathNameA(pszRegistered, szRegisteredShort, sizeof szRegisteredShort);
    const DWORD nSelf = GetShortPathNameA(pszSelf, szSelfShort, sizeof szSelfShort);
    // Zero means the call failed, as for a registered file that no longer exists; a length not
    // below the buffer size means it did not fit. Either way the paths count as different.
    return nRegistered > 0 && nRegistered < sizeof szRegisteredShort && nSelf > 0 && nSelf < sizeof szSelfShort &&
           lstrcmpiA(szRegisteredShort, szSelfShort) == 0;
}

} // namespace

HRESULT RegisterLocator(HMODULE hSelf)
{
    char szPath[MAX_PATH];
    if (!OwnPath(hSelf, szPath, sizeof szPath))
        return E_FAIL;

    ravelgate::ScopedRegistryKey classKey;
    LONG nError = RegCreateKeyExA(HKEY_CLASSES_ROOT, kClassKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                  classKey.Receive(), nullptr);
    if (nError != ERROR_SUCCESS)
        return FromWin32(nError);
    SetText(classKey.Get(), nullptr, kClassDescription); // a label only

    ravelgate::ScopedRegistryKey serverKey;
    nError = RegCreateKeyExA(HKEY_CLASSES_ROOT, kServerKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, serverKey.Receive(),
                             nullptr);
    if (nError != ERROR_SUCCESS)
        return FromWin32(nError);
    return FromWin32(SetText(serverKey.Get(), nullptr, szPath));
}

HRESULT UnregisterLocator(HMODULE hSelf)
{
    char szPath[MAX_PATH];
    if (!OwnPath(hSelf, szPath, sizeof szPath))
        return E_FAIL;

    {
        // The inner block ends this handle's owner before the key itself is deleted.
        ravelgate::ScopedRegistryKey serverKey;
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, kServerKey, 0, KEY_QUERY_VALUE, serverKey.Receive()) != ERROR_SUCCESS)
            return S_FALSE;
        char szRegistered[MAX_PATH + 1] = {};
        DWORD dwType = 0;
        // The buffer holds 261 zeroed bytes and at most 260 are read, so the text always ends; a
        // longer value fails the query and is left alone.
        DWORD cbRegistered = sizeof szRegistered - 1; // room for a terminator the value may lack
        const LONG nError = RegQueryValueExA(serverKey.Get(), nullptr, nullptr, &dwType,
                                             reinterpret_cast<BYTE *>(szRegistered), &cbRegistered);
        if (nError != ERROR_SUCCESS || (dwType != REG_SZ && dwType != REG_EXPAND_SZ) ||
            !NamesSelf(szRegistered, szPath))
            return S_FALSE; // another library's registration, or none
    }

    LONG nError = RegDeleteKeyA(HKEY_CLASSES_ROOT, kServerKey);
    if (nError != ERROR_SUCCESS)
        return FromWin32(nError);

    // The class key goes too unless something else still lives under it
    // (some systems would delete its subkeys along with it).
    ravelgate::ScopedRegistryKey classKey;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, kClassKey, 0, KEY_QUERY_VALUE, classKey.Receive()) == ERROR_SUCCESS) {
        DWORD nSubkeys = 0;
        const LONG nInfo = RegQueryInfoKeyA(classKey.Get(), nullptr, nullptr, nullptr, &nSubkeys, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
        classKey.Reset();
        // Only subkeys are counted, so the description value does not keep the class key alive. A
        // failed delete here is ignored: the path is already gone.
        if (nInfo == ERROR_SUCCESS && nSubkeys == 0)
            RegDeleteKeyA(HKEY_CLASSES_ROOT, kClassKey);
    }
    return S_OK;
}

} // namespace tessaran
