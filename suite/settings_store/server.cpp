// The in-process server's entry points, driven by one class table, and the
// type library that backs the store's IDispatch.
#include <ravelgate/ravelgate.h>
#include <olectl.h>

#include "suite/com_server/inproc_server.h"
#include "suite/com_server/server_state.h"
#include "suite/settings_store/settings_store_object.h"
#include "suite/settings_store/type_library.h"

using namespace comserver;

namespace {

// Class lookup, registration and removal all walk this table, so a class added here reaches the
// three of them at once. "Apartment" has COM create the store in a single-threaded apartment,
// which is why the object keeps its staged values without a lock.
const ServerClass kClasses[] = {
    {&CLSID_SettingsStore, L"Ravelgate Settings Store", L"Apartment", L"Ravelgate.SettingsStore.1",
     L"Ravelgate.SettingsStore", &settings::LIBID_RavelSettingsLib, settings::CreateSettingsStore},
};
constexpr size_t kClassCount = sizeof kClasses / sizeof kClasses[0];

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID)
{
    if (dwReason == DLL_PROCESS_ATTACH) {
        g_hServerInstance = hInstance;
        // Only the process attach is handled here, so the calls for starting and ending threads
        // are switched off.
        DisableThreadLibraryCalls(hInstance);
    }
    return TRUE;
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void **ppv)
{
    return GetServerClassObject(kClasses, kClassCount, rclsid, riid, ppv);
}

extern "C" HRESULT WINAPI DllCanUnloadNow()
{
    return ServerCanUnload() ? S_OK : S_FALSE;
}

extern "C" HRESULT WINAPI DllRegisterServer()
{
    HRESULT hr = RegisterServerClasses(kClasses, kClassCount);
    wchar_t szPath[MAX_PATH] = {};
    if (SUCCEEDED(hr))
        hr = ServerModulePath(szPath) ? settings::RegisterStoreTypeLibrary(szPath) : SELFREG_E_TYPELIB;
    return hr;
}

extern "C" HRESULT WINAPI DllUnregisterServer()
{
    // Both removals run before either result is looked at, so a failure of one does not keep the
    // other from happening; a class failure is the one reported.
    const HRESULT hrLibrary = settings::UnregisterStoreTypeLibrary();
    const HRESULT hrClasses = UnregisterServerClasses(kClasses, kClassCount);
    return FAILED(hrClasses) ? hrClasses : hrLibrary;
}
