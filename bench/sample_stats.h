// Clock and summaries for the benchmarks: QueryPerformanceCounter ticks,
// microseconds, medians and nearest-rank percentiles.
#pragma once

#include <windows.h>

#include <vector>

namespace bench {

LONGLONG Ticks();
double TicksToMicroseconds(LONGLONG nTicks);

struct Summary
{
    double dMedian = 0;
    double dP99 = 0;
    size_t nCount = 0;
};

// Nearest-rank percentile (0 < dPercent <= 100) of samples sorted ascending.
double PercentileOfSorted(const std::vector<double> &sorted, double dPercent);
Summary Summarise(std::vector<double> samples);

} // namespace bench
