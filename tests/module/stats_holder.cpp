// Another program of the same user that takes the stats mutex and keeps it
// until told to let go.  usage: stats_holder <held event> <release event>
// Signals <held event> once it owns the mutex, releases the mutex when
// <release event> is set, and exits 0; any other exit code is a failure.
#include <windows.h>

#include "detection/history_region.h"

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    HANDLE hHeld = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[1]);
    HANDLE hRelease = OpenEventA(SYNCHRONIZE, FALSE, argv[2]);
    if (!hHeld || !hRelease)
        return 3;
    HANDLE hMutex = CreateMutexA(nullptr, FALSE, kStatsMutexName);
    if (!hMutex)
        hMutex = OpenMutexA(SYNCHRONIZE, FALSE, kStatsMutexName);
    if (!hMutex)
        return 4;
    const DWORD dwWait = WaitForSingleObject(hMutex, INFINITE);
    if (dwWait != WAIT_OBJECT_0 && dwWait != WAIT_ABANDONED)
        return 5;
    SetEvent(hHeld);
    // Bounded, so a test that never says so cannot leave it behind for ever.
    WaitForSingleObject(hRelease, 120000);
    const int nResult = ReleaseMutex(hMutex) ? 0 : 6;
    CloseHandle(hMutex);
    CloseHandle(hRelease);
    CloseHandle(hHeld);
    return nResult;
}
