// How long one e-mail keeps the stats mutex, and so keeps every other
// process's e-mail waiting: the similar-mail test on 20 unlike e-mails and
// at its worst (every subject pair and the like count undecided until the
// end, so every byte is compared), and the recording into a full history.
// Measured on the module's own SendHistory, linked from tolvaran_core.
#pragma once

#include "report_table.h"

namespace bench {

// Leaves the shared history as it found it; false when the region cannot
// be mapped or a history built not to fire made the test fire.
bool MeasureHoldTimes(ReportTable *pTable, int nRuns);

} // namespace bench
