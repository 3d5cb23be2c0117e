// Entry point of Tolvaran.dll.
#include "module/process_attach.h"

using namespace ravelgate;

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID)
{
    switch (dwReason) {
    case DLL_PROCESS_ATTACH:
        OnProcessAttach(hInstance);
        break;
    case DLL_PROCESS_DETACH:
        OnProcessDetach();
        break;
    default: // thread notifications are of no interest
        break;
    }
    return TRUE;
}
