#include "suite/settings_store/type_library.h"

#include <ravelgate/ravelgate.h>
#include <olectl.h>

#include <string>

#include "suite/com_server/server_state.h"
#include "support/com_ptr.h"
#include "support/unique_resource.h"

using ravelgate::ComPtr;
using ravelgate::ScopedRegistryKey;

namespace settings {

const GUID LIBID_RavelSettingsLib = {0x6dd7b76c, 0x1cf3, 0x49a1, {0x95, 0x35, 0xe4, 0xed, 0x55, 0x01, 0xeb, 0x84}};

namespace {

const WORD kMajorVersion = 1;
const WORD kMinorVersion = 0;

} // namespace

HRESULT LoadStoreTypeInfo(ITypeInfo **ppTypeInfo)
{
    if (!ppTypeInfo)
        return E_POINTER;
    *ppTypeInfo = nullptr;
    wchar_t szPath[MAX_PATH] = {};
    if (!comserver::ServerModulePath(szPath))
        return HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME);
    // Loaded from the file itself, not through the registration: an
    // unregistered or moved copy still answers its scripts.
    ComPtr<ITypeLib> typeLib;
    HRESULT hr = LoadTypeLibEx(szPath, REGKIND_NONE, typeLib.Receive());
    if (FAILED(hr))
        return hr;
    return typeLib->GetTypeInfoOfGuid(IID_SettingsStore, ppTypeInfo);
}

HRESULT RegisterStoreTypeLibrary(const wchar_t *pszServerPath)
{
    ComPtr<ITypeLib> typeLib;
    HRESULT hr = LoadTypeLibEx(pszServerPath, REGKIND_NONE, typeLib.Receive());
    if (SUCCEEDED(hr))
        hr = RegisterTypeLib(typeLib.Get(), const_cast<LPOLESTR>(pszServerPath), nullptr);
    return SUCCEEDED(hr) ? S_OK : SELFREG_E_TYPELIB;
}

HRESULT UnregisterStoreTypeLibrary()
{
    // Nothing registered is nothing to undo.
    wchar_t szLibId[40] = {};
    // A GUID in braces takes 38 characters plus the terminator, so 40 is enough.
    StringFromGUID2(LIBID_RavelSettingsLib, szLibId, 40);
    std::wstring versionKey = std::wstring(L"TypeLib\\") + szLibId + L"\\" + std::to_wstring(kMajorVersion) + L"." +
                              std::to_wstring(kMinorVersion);
    ScopedRegistryKey key;
    // Only an absent key ends the work here; after any other error UnRegisterTypeLib still runs
    // and its result decides.
    LONG lError = RegOpenKeyExW(HKEY_CLASSES_ROOT, versionKey.c_str(), 0, KEY_READ, key.Receive());
    if (lError == ERROR_FILE_NOT_FOUND)
        return S_OK;
    // The handle served just the check and is closed before the key it refers to is deleted.
    key.Reset();
    HRESULT hr = UnRegisterTypeLib(LIBID_RavelSettingsLib, kMajorVersion, kMinorVersion, LANG_NEUTRAL, SYS_WIN32);
    return SUCCEEDED(hr) ? S_OK : SELFREG_E_TYPELIB;
}

} // namespace settings
