#include "class_registry.h"
#include "support/unique_resource.h"

#include <objbase.h>

std::string ClassKeyPath(REFCLSID rclsid)
{
    LPOLESTR pszClsid = nullptr;
    if (FAILED(StringFromCLSID(rclsid, &pszClsid)))
        return std::string();
    char szClsid[64] = {};
    WideCharToMultiByte(CP_ACP, 0, pszClsid, -1, szClsid, sizeof(szClsid), nullptr, nullptr);
    CoTaskMemFree(pszClsid);
    return std::string("CLSID\\") + szClsid;
}

bool ReadClassesRootText(const std::string &key, const char *pszName, std::string *pText)
{
    ravelgate::ScopedRegistryKey regKey;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, regKey.Receive()) != ERROR_SUCCESS)
        return false;
    char szText[MAX_PATH * 2] = {};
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
