/*
 * Reads the performance counter, converts ticks to microseconds and reduces samples to a median
 * and a 99th percentile.
 */
#include "sample_stats.h"

#include <algorithm>
#include <cmath>

namespace bench {

LONGLONG Ticks()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

double TicksToMicroseconds(LONGLONG nTicks)
{
    // Queried once, on first use: the frequency is fixed while the system runs.
    static const double dFrequency = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return static_cast<double>(frequency.QuadPart);
    }();
    return static_cast<double>(nTicks) * 1e6 / dFrequency;
}

double PercentileOfSorted(const std::vector<double> &sorted, double dPercent)
{
    if (sorted.empty())
        return 0;
    // For 150 samples and 99 %, 148.5 rounds up to rank 149, which is index 148.
    size_t nRank = static_cast<size_t>(std::ceil(dPercent / 100.0 * static_cast<double>(sorted.size())));
    if (nRank < 1)
        nRank = 1;
    if (nRank > sorted.size())
        nRank = sorted.size();
    return sorted[nRank - 1];
}

// Takes a copy, so sorting leaves the caller's order alone. No samples give zeros.
Summary Summarise(std::vector<double> samples)
{
    Summary summary;
    summary.nCount = samples.size();
    if (samples.empty())
        return summary;
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    // An even count averages the two middle samples: 10, 20, 30 and 40 give 25.
    summary.dMedian = n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    summary.dP99 = PercentileOfSorted(samples, 99.0);
    return summary;
}

} // namespace bench
