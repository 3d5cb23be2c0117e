// What the module costs a process in size: Tolvaran.dll's file size, and
// the memory one process adds when it loads the module and makes its first
// call, measured in a fresh copy of this benchmark ("--memory").
#pragma once

#include "report_table.h"

namespace bench {

// pszStrippedCopy: a copy of the DLL without its debug sections, or null.
bool MeasureModuleSize(ReportTable *pTable, const char *pszStrippedCopy);

// The fresh copy's side.
int MemoryProbeChild();

} // namespace bench
