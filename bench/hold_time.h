// How long one e-mail keeps the stats mutex, and so keeps every other
// process's e-mail waiting: the similar-mail test at its worst (20 stored
// subjects of 4095 bytes, none with the new body's checksum, so every
// subject is compared in full) and the recording into a full history.
// Measured on the module's own SendHistory, linked from tolvaran_core.
#pragma once

#include "report_table.h"

namespace bench {

// Leaves the shared history as it found it.
bool MeasureHoldTimes(ReportTable *pTable, int nRuns);

} // namespace bench
