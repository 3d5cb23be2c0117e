// The loaded module's own view of the shared region, found from outside
// the module: a mapped view other than the observer's that shows the counts
// the observer writes through its own.
#pragma once

#include <windows.h>

#include "history_observer.h"

// Null when no such view is mapped in this process.
const BYTE *FindModuleView(HistoryObserver &history);
