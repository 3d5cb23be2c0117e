// When the proxy writes that its upstream cannot be reached: once, after
// more than kUnreachableSeconds of failures, and again only after the
// upstream was reached in between.
#include <gtest/gtest.h>

#include "suite/proxy/upstream_watch.h"

namespace {

using ravelproxy::kUnreachableSeconds;
using ravelproxy::UpstreamWatch;

constexpr DWORD kLimitMs = kUnreachableSeconds * 1000;
// Near the end of the tick count's range: the count wraps during the test.
constexpr DWORD kStart = 0xFFFFFFFFu - 2 * kUnreachableSeconds * 1000;

TEST(UpstreamWatch, ReportsOnceWhenFailuresLastLongerThanTheLimit)
{
    UpstreamWatch watch;
    EXPECT_FALSE(watch.Failed(kStart));
    EXPECT_FALSE(watch.Failed(kStart + kLimitMs)); // exactly the limit: not more
    EXPECT_TRUE(watch.Failed(kStart + kLimitMs + 1));
    EXPECT_FALSE(watch.Failed(kStart + kLimitMs + 2));
    EXPECT_FALSE(watch.Failed(kStart + 10 * kLimitMs));
}

TEST(UpstreamWatch, AMessageThatGetsThroughStartsTheCountAgain)
{
    UpstreamWatch watch;
    watch.Failed(kStart);
    watch.Reached();
    // The failures before the message that got through do not count.
    EXPECT_FALSE(watch.Failed(kStart + kLimitMs + 1));
    EXPECT_FALSE(watch.Failed(kStart + 2 * kLimitMs + 1));
    EXPECT_TRUE(watch.Failed(kStart + 2 * kLimitMs + 2));
    // Reached again after a report: a new outage is reported anew.
    watch.Reached();
    const DWORD kLater = kStart + 5 * kLimitMs;
    EXPECT_FALSE(watch.Failed(kLater));
    EXPECT_TRUE(watch.Failed(kLater + kLimitMs + 1));
}

} // namespace
