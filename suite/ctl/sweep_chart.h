// replay.svg: stops per setting as horizontal bars, one group per test
// varied, today's setting marked, for an administrator choosing thresholds.
#pragma once

#include "replay_sweep.h"

#include <string>

namespace ravelctl {

std::string SweepChartSvg(const std::vector<SweepRow> &rows, size_t nEmails, const std::string &title);

} // namespace ravelctl
