// The in-process server's entry points, driven by one class table.
#include <ravelgate/ravelgate.h>
#include <olectl.h>

#include "suite/html_dialog/dialog_window.h"
#include "suite/html_dialog/html_dialog_object.h"
#include "suite/com_server/inproc_server.h"
#include "suite/com_server/server_state.h"

using namespace comserver;

namespace {

// The class lookup, registration and unregistration below all walk this table, so a further class
// needs only a row here; kClassCount follows.
const ServerClass kClasses[] = {
    {&CLSID_HtmlDialog, L"Ravelgate HTML Dialog", L"Apartment", nullptr, nullptr, nullptr,
     &raveldialog::HtmlDialogObject::CreateInstance},
};
constexpr size_t kClassCount = sizeof kClasses / sizeof kClasses[0];

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pvReserved)
{
    if (dwReason == DLL_PROCESS_ATTACH) {
        g_hServerInstance = hInstance;
        DisableThreadLibraryCalls(hInstance);
    } else if (dwReason == DLL_PROCESS_DETACH && !pvReserved) {
        // A non-null pvReserved means the whole process is ending, and the system cleans up then.
        // On a plain unload, window classes of a DLL are not removed by themselves and would keep
        // pointing at code that is gone.
        raveldialog::DialogWindow::UnregisterClass(hInstance);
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
    return RegisterServerClasses(kClasses, kClassCount);
}

extern "C" HRESULT WINAPI DllUnregisterServer()
{
    return UnregisterServerClasses(kClasses, kClassCount);
}
