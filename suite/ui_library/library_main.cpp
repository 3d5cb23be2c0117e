// Tessaran.DLL: the suite's slide-alert library. InitTessaran readies it,
// ShowAlertWindow shows one alert from a descriptor and answers through the
// caller's callback on the caller's thread.
#include <windows.h>

#include <ravelgate/ravelgate.h>

#include <memory>
#include <new>
#include <type_traits>

#include "suite/ui_library/alert_content.h"
#include "suite/ui_library/alert_window.h"
#include "suite/ui_library/locator_registration.h"
#include "suite/ui_library/ui_library.h"

HINSTANCE tessaran::g_hLibraryInstance = nullptr;

extern "C" {

BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pReserved)
{
    switch (dwReason) {
    case DLL_PROCESS_ATTACH:
        tessaran::g_hLibraryInstance = hInstance;
        break;
    case DLL_PROCESS_DETACH:
        // Unloaded while the process goes on: no window or class may keep
        // pointing at code that is about to disappear. At process exit the
        // windows go with the process.
        if (!pReserved) {
            tessaran::DiscardAlertForUnload();
            tessaran::UnregisterAlertClass();
        }
        break;
    default:
        break;
    }
    return TRUE;
}

// Registers the window class. ShowAlertWindow does so itself when a caller
// skipped this, so readiness never depends on the call order.
LONG WINAPI InitTessaran()
{
    try {
        return tessaran::RegisterAlertClass();
    } catch (...) {
        return tessaran::TessaranNoWindow;
    }
}

// The third argument is the caller's own value, handed back unchanged as the
// callback's second argument (the module passes 0 and ignores it).
LONG WINAPI ShowAlertWindow(const SlideAlertInfo *pInfo, PFN_AlertQuitCallback pfnQuit, LONG nCallerValue)
{
    try {
        std::unique_ptr<tessaran::AlertContent> pContent(new tessaran::AlertContent);
        const LONG nResult = tessaran::CopyAlertContent(pInfo, pfnQuit, nCallerValue, pContent.get());
        if (nResult != tessaran::TessaranOk)
            return nResult;
        return tessaran::OpenAlert(std::move(pContent), true);
    } catch (const std::bad_alloc &) {
        return tessaran::TessaranNoMemory;
    } catch (...) {
        return tessaran::TessaranNoWindow;
    }
}

HRESULT WINAPI DllRegisterServer()
{
    return tessaran::RegisterLocator(tessaran::g_hLibraryInstance);
}

HRESULT WINAPI DllUnregisterServer()
{
    return tessaran::UnregisterLocator(tessaran::g_hLibraryInstance);
}

} // extern "C"

static_assert(std::is_same<decltype(&InitTessaran), PFN_InitTessaran>::value, "InitTessaran signature");
static_assert(std::is_same<decltype(&ShowAlertWindow), PFN_ShowAlertWindow>::value, "ShowAlertWindow signature");
