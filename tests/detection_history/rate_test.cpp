// The send-rate test: N (nRateCount) e-mails within T (nRateSeconds).
#include "history_fixture.h"

using namespace ravelgate;

namespace {

DetectionSettings Rate(INT32 nCount, INT32 nSeconds)
{
    DetectionSettings settings = DefaultSettings();
    settings.nRateCount = nCount;
    settings.nRateSeconds = nSeconds;
    return settings;
}

std::vector<INT32> Times(int n, INT32 tFirst, INT32 tStep)
{
    std::vector<INT32> times;
    for (int i = 0; i < n; ++i)
        times.push_back(tFirst + i * tStep);
    return times;
}

} // namespace

using RateTest = HistoryTest;

// N counts the new e-mail too, so the test needs N - 1 stored ones and compares the new time with
// the slot N - 1 back from the end. With {1, 100, 102}, new time 103 and N 3, that slot holds 100:
// 3 seconds apart, within T 3. With {100, 101, 104} and new time 105 it holds 101, 4 seconds away.
TEST_F(RateTest, CountAndTimeCases)
{
    struct Case
    {
        const char *pszName;
        std::vector<INT32> stored;
        INT32 tNew;
        INT32 nCount;
        INT32 nSeconds;
        int bExpected;
    };
    // A time of 0 on either side counts as no distance, which is why 99999 against 0 fires even
    // with T 0. N 21 reaches back to slot 0 of a full history, while N 22 would need 21 stored
    // e-mails, more than fit.
    const Case cases[] = {
        {"N 0 never fires", Times(5, 100, 0), 100, 0, 3, 0},
        {"N 2 within T", {100}, 103, 2, 3, 1},
        {"N 2 just outside T", {100}, 104, 2, 3, 0},
        {"N 2 looks at the newest", {50, 100}, 102, 2, 3, 1},
        {"N 2 earlier mail later in time", {100}, 97, 2, 3, 1},
        {"N 3 needs two stored", {100}, 100, 3, 3, 0},
        {"N 3 oldest of the last two", {1, 100, 102}, 103, 3, 3, 1},
        {"N 3 oldest of the last two too old", {100, 101, 104}, 105, 3, 3, 0},
        {"N 3 window", Times(5, 100, 1), 105, 3, 1, 0},
        {"N 21 with 20 stored within T", Times(20, 100, 0), 100, 21, 3, 1},
        {"N 21 with 20 stored, oldest too old", Times(20, 100, 1), 119, 21, 3, 0},
        {"N 21 with 19 stored", Times(19, 100, 0), 100, 21, 3, 0},
        {"N 22 with 20 stored", Times(20, 100, 0), 100, 22, 3, 0},
        {"T 0, equal times", {100}, 100, 2, 0, 1},
        {"T 0, one second apart", {100}, 101, 2, 0, 0},
        {"stored time 0 counts as no time apart", {0}, 99999, 2, 0, 1},
        {"new time 0 counts as no time apart", {99999}, 0, 2, 0, 1},
        {"empty history, N 2", {}, 100, 2, 3, 0},
        {"empty history, N 1", {}, 100, 1, 3, 0},
    };
    for (const Case &c : cases) {
        StoreTimes(c.stored);
        const TestEntry entry("new", 0x5555u, c.tNew);
        const DetectionSettings settings = Rate(c.nCount, c.nSeconds);
        EXPECT_EQ(c.bExpected, m_history->TestRate(&entry, &settings)) << c.pszName;
    }
}

TEST_F(RateTest, CountOfOneFiresForEveryNonEmptyHistory)
{
    // k = n is the first empty slot (time 0) while one to 19 are stored.
    const TestEntry entry("new", 0x5555u, 900000);
    // T 0 rules out a match with a real stored time: the newest is at most 100 + 18 * 1000 =
    // 18100, far from 900000. Only the time 0 of the empty slot can make the test fire.
    const DetectionSettings settings = Rate(1, 0);
    for (int n = 1; n <= 19; ++n) {
        StoreTimes(Times(n, 100, 1000));
        EXPECT_TRUE(m_history->TestRate(&entry, &settings)) << n << " stored";
    }
}

TEST_F(RateTest, CountOfOneWithFullHistoryFiresWithoutReadingPastTheRegion)
{
    // Slot 20 would lie past the region: the answer is the one for a history
    // with room left, and nothing is read or written.
    StoreTimes(Times(20, 100, 1000));
    const TestEntry entry("new", 0x5555u, 900000);
    const DetectionSettings settings = Rate(1, 0);
    EXPECT_TRUE(m_history->TestRate(&entry, &settings));
    EXPECT_EQ(20, Count());
}

TEST_F(RateTest, MissingArgumentsGiveZeroAndReleaseTheMutex)
{
    StoreTimes({100});
    const TestEntry entry("new", 1, 100);
    const DetectionSettings settings = Rate(2, 3);
    EXPECT_FALSE(m_history->TestRate(nullptr, &settings));
    EXPECT_FALSE(m_history->TestRate(&entry, nullptr));
    // The same entry and settings fire when both are given, so the zeros above come from the
    // missing argument.
    EXPECT_TRUE(m_history->TestRate(&entry, &settings));
    EXPECT_TRUE(MutexIsFree(m_history->StatsMutex().Handle()));
}
