// Entry point of Tolvaran.dll.
#include "module/process_attach.h"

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
