// The in-process server's entry points, driven by one class table.
#include <ravelgate/ravelgate.h>
#include <olectl.h>

#include <new>

#include "class_factory.h"
#include "class_registration.h"
#include "server_state.h"
#include "settings_store_object.h"
#include "type_library.h"

namespace settings {

HINSTANCE ServerInstance = nullptr;

namespace {

volatile LONG ServerUsers = 0;

const ServerClass kClasses[] = {
    {&CLSID_SettingsStore, L"Ravelgate Settings Store", L"Apartment", L"Ravelgate.SettingsStore.1",
     L"Ravelgate.SettingsStore", &LIBID_RavelSettingsLib, CreateSettingsStore},
};

} // namespace

void ServerAddRef()
{
    InterlockedIncrement(&ServerUsers);
}

void ServerRelease()
{
    InterlockedDecrement(&ServerUsers);
}

bool ServerCanUnload()
{
    return ServerUsers == 0;
}

} // namespace settings

using namespace settings;

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID)
{
    if (dwReason == DLL_PROCESS_ATTACH) {
        ServerInstance = hInstance;
        DisableThreadLibraryCalls(hInstance);
    }
    return TRUE;
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    for (const ServerClass &entry : kClasses) {
        if (!IsEqualCLSID(rclsid, *entry.pClsid))
            continue;
        ClassFactory *pFactory = new (std::nothrow) ClassFactory(entry.pfnCreate);
        if (!pFactory)
            return E_OUTOFMEMORY;
        HRESULT hr = pFactory->QueryInterface(riid, ppv);
        pFactory->Release();
        return hr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" HRESULT WINAPI DllCanUnloadNow()
{
    return ServerCanUnload() ? S_OK : S_FALSE;
}

extern "C" HRESULT WINAPI DllRegisterServer()
{
    wchar_t szPath[MAX_PATH] = {};
    DWORD cch = GetModuleFileNameW(ServerInstance, szPath, MAX_PATH);
    if (cch == 0 || cch >= MAX_PATH)
        return SELFREG_E_CLASS;
    for (const ServerClass &entry : kClasses) {
        HRESULT hr = RegisterServerClass(entry, szPath);
        if (FAILED(hr))
            return hr;
    }
    return RegisterStoreTypeLibrary(szPath);
}

extern "C" HRESULT WINAPI DllUnregisterServer()
{
    HRESULT hrResult = UnregisterStoreTypeLibrary();
    for (const ServerClass &entry : kClasses) {
        HRESULT hr = UnregisterServerClass(entry);
        if (FAILED(hr))
            hrResult = hr;
    }
    return hrResult;
}
