/*
 * Reads and writes class entries below HKEY_CLASSES_ROOT. ClassKeyPath yields a key path that
 * ReadClassesRootText can open, while the other two functions add and remove the UI library's
 * locator key.
 */
#include "class_registry.h"
#include "support/unique_resource.h"

#include <objbase.h>

#include <ravelgate/ravelgate.h>

#include "support/unique_resource.h"

namespace {

const char UiLocatorClassKey[] = "CLSID\\" RAVELGATE_UI_LIBRARY_LOCATOR_TEXT;
const char UiLocatorServerKey[] = "CLSID\\" RAVELGATE_UI_LIBRARY_LOCATOR_TEXT "\\InprocServer32";

} // namespace

std::string ClassKeyPath(REFCLSID rclsid)
{
    LPOLESTR pszClsid = nullptr;
    if (FAILED(StringFromCLSID(rclsid, &pszClsid)))
        return std::string();
    char szClsid[64] = {};
    WideCharToMultiByte(CP_ACP, 0, pszClsid, -1, szClsid, sizeof(szClsid), nullptr, nullptr);
    // StringFromCLSID allocates the text with the COM task allocator and leaves freeing it to the
    // caller.
    CoTaskMemFree(pszClsid);
    return std::string("CLSID\\") + szClsid;
}

bool ReadClassesRootText(const std::string &key, const char *pszName, std::string *pText)
{
    ravelgate::ScopedRegistryKey regKey;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, regKey.Receive()) != ERROR_SUCCESS)
        return false;
    char szText[MAX_PATH * 2] = {};
    // The byte held back keeps the zeroed buffer terminated even if the value was stored without
    // its null. Longer values make the query fail, so the result is false.
    DWORD cb = sizeof(szText) - 1;
    DWORD dwType = 0;
    const LONG lError =
        RegQueryValueExA(regKey.Get(), pszName, nullptr, &dwType, reinterpret_cast<BYTE *>(szText), &cb);
    regKey.Reset();
    if (lError != ERROR_SUCCESS || dwType != REG_SZ)
        return false;
    *pText = szText;
    return true;
}

bool RegisterUiLocator(const std::string &serverPath)
{
    ravelgate::ScopedRegistryKey key;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, UiLocatorServerKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.Receive(),
                        nullptr) != ERROR_SUCCESS)
        return false;
    // The size of a REG_SZ value includes the terminating null, hence the + 1.
    return RegSetValueExA(key.Get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(serverPath.c_str()),
                          static_cast<DWORD>(serverPath.size() + 1)) == ERROR_SUCCESS;
}

void UnregisterUiLocator()
{
    // RegDeleteKey refuses a key that still has subkeys, so the server key goes before the class
    // key.
    RegDeleteKeyA(HKEY_CLASSES_ROOT, UiLocatorServerKey);
    RegDeleteKeyA(HKEY_CLASSES_ROOT, UiLocatorClassKey);
}
