/*
 * Opens and releases the process-wide state that verdict calls share, ending any C++ exception at
 * the export boundary.
 */
#include "module/exports.h"

#include "alerting/process_alert_mutex.h"
#include "detection/send_history.h"
#include "detection/store_library.h"
#include "support/icon_set.h"

using namespace ravelgate;

LONG WINAPI Ravelgate_Initialize()
{
    LONG nResult = 0;
    try {
        if (SendHistory::Instance())
            nResult = 1;
        // Comes after nResult is set, so a throw here still returns the history's result.
        LoadIconSet();
    } catch (...) {
        // Exported: no exception may reach the host.
    }
    return nResult;
}

// The last process detach runs this too, so every release must tolerate an earlier call by the
// host.
LONG WINAPI Ravelgate_UnInitialize()
{
    LONG nResult = 0;
    try {
        if (SendHistory::Instance())
            nResult = SendHistory::Release();
        FreeIconSet();
        FreeStoreLibrary();
        CloseProcessAlertMutex();
    } catch (...) {
        // Exported: no exception may reach the host.
    }
    return nResult;
}
