// Another program of the same user that takes the stats mutex and keeps it
// until told to let go.  usage: stats_holder <held event> <release event>
// Signals <held event> once it owns the mutex, releases the mutex when
// <release event> is set, and exits 0; any other exit code is a failure.
#include <windows.h>

#include "detection/history_region.h"
#include "support/unique_resource.h"

using namespace ravelgate;

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    const ravelgate::ScopedHandle held(OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[1]));
    const ravelgate::ScopedHandle release(OpenEventA(SYNCHRONIZE, FALSE, argv[2]));
    if (!held || !release)
        return 3;
    ravelgate::ScopedHandle mutex(CreateMutexA(nullptr, FALSE, kStatsMutexName));
    if (!mutex)
        mutex.Attach(OpenMutexA(SYNCHRONIZE, FALSE, kStatsMutexName));
    if (!mutex)
        return 4;
    const DWORD dwWait = WaitForSingleObject(mutex.Get(), INFINITE);
    if (dwWait != WAIT_OBJECT_0 && dwWait != WAIT_ABANDONED)
        return 5;
    SetEvent(held.Get());
    // Bounded, so a test that never says so cannot leave it behind for ever.
    WaitForSingleObject(release.Get(), 120000);
    return ReleaseMutex(mutex.Get()) ? 0 : 6;
}
