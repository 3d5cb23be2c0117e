// Where the verdict call's time goes, step by step, on a thread in a
// single-threaded apartment: the floor's steps and the module's own steps
// (run from tolvaran_core on the same store, mail item and shared history
// as the DLL), each timed alone, so the gap between verdict and floor can
// be put down to the steps that make it.
#pragma once

#include <windows.h>

#include <vector>

#include "report_table.h"
#include "verdict_timing.h"

namespace bench {

// Call on a thread that is in its apartment; the history image is put back
// around every step that reads or records the history.
void MeasureCostBreakdown(ReportTable *pTable, VerdictContext *pContext, const std::vector<BYTE> &full, int nRuns);

// What a thread without COM pays beyond a thread in an STA: the process's
// only apartment made and torn down, alone and around the store's five
// reads, beside the whole floor and the whole verdict. Call on a thread
// that never entered COM, while no other thread of the process is in an
// apartment.
void MeasureNoComBreakdown(ReportTable *pTable, VerdictContext *pContext, const std::vector<BYTE> &full, int nRuns);

} // namespace bench
