// Watches, from inside a writer process, how the loaded module uses the
// stats mutex: the module's imports of WaitForSingleObject, ReleaseMutex and
// the runtime's memcpy are pointed at small wrappers that call the real
// functions and report to the writer's board. Nothing of the module's own work changes,
// except where the test asks to linger or to stop inside the slot write.
#pragma once

#include <windows.h>

#include "detection/history_journal.h"
#include "detection/history_region.h"
#include "kill_board.h"

struct LockProbeOptions
{
    KillBoard *pBoard = nullptr;
    int nWriter = 0;
    // A view of the shared region, to see whether the locked section just
    // recorded the writer's current e-mail.
    const BYTE *pRegion = nullptr;
    // A view of the region's journal, to see whether a dead owner left a
    // change half done.
    const ravelgate::HistoryJournal *pJournal = nullptr;
    // Stop for ever in the slot write of the first recording (the slot
    // cleared, the subject not yet copied, the count not yet raised), until
    // the controller kills the process.
    bool bHangInWrite = false;
};

// False when the module's import table does not hold the three imports.
bool InstallLockProbe(HMODULE hModule, const LockProbeOptions &options);
