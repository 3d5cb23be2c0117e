// replay.svg: stops per setting as horizontal bars, one group per test
// varied, today's setting marked, and beside them which e-mails each
// setting stops (one column per e-mail that any setting stops, named below)
// so that a person picks settings that stop the burst and none of their own.
#pragma once

#include "suite/ctl/replay_sweep.h"

#include <string>

namespace ravelctl {

std::string SweepChartSvg(const std::vector<SweepRow> &rows, const std::vector<SweepMail> &mails, size_t nEmails,
                          const std::string &title);

} // namespace ravelctl
