// Several processes recording e-mails at once through the real module, as
// several mail clients of one machine would: copies of this benchmark,
// started with CreateProcess, loaded and warm, released together by one
// event. Reports the e-mails judged per second by all of them together
// and the per-call median and 99th percentile over every call.
#pragma once

#include <vector>

#include "report_table.h"

namespace bench {

// The parent's side; nCalls e-mails per process. False when a copy could
// not be started or did not finish in time.
bool MeasureProcessLoad(ReportTable *pTable, const std::vector<int> &processCounts, int nCalls, int *pnUnexpected);

// A copy's side: "--child INDEX CALLS START_EVENT READY_SEMAPHORE".
int ProcessLoadChild(int argc, char **argv);

} // namespace bench
