// The similar-mail test against a real shared history.
#include "history_fixture.h"

using namespace ravelgate;

namespace {

// Shared by the new e-mail and the stored ones meant to be like it. The unlike ones get 0xBBBB0000
// plus their index, which never equals it.
constexpr UINT32 LikeCrc = 0xAAAA0001u;

DetectionSettings PatternOnly()
{
    DetectionSettings settings = DefaultSettings();
    settings.bRateCheck = 0;
    settings.bRecipientCheck = 0;
    return settings;
}

} // namespace

using PatternTest = HistoryTest;

// The table holds the smallest whole number above 60 percent of n: for 5 stored e-mails 60 percent
// is exactly 3, so 4 are needed; for 20 it is 12, so 13. Trying one fewer as well pins the
// threshold from both sides.
TEST_F(PatternTest, FewestLikeSlotsFireAndOneFewerDoesNot)
{
    // Fewest like slots needed, by number of stored e-mails 1..20.
    const int fewest[21] = {0, 1, 2, 2, 3, 4, 4, 5, 5, 6, 7, 7, 8, 8, 9, 10, 10, 11, 11, 12, 13};
    // Resembles neither kind of stored subject, so only the checksum can make a slot like.
    const std::string newSubject = "aaaaaaaaaaaaaaaaaaaa";
    const TestEntry entry(newSubject, LikeCrc, 5000);
    const DetectionSettings settings = PatternOnly();

    for (int n = 1; n <= kHistoryCapacity; ++n) {
        for (int nLike : {fewest[n], fewest[n] - 1}) {
            std::vector<StoredMail> mails;
            for (int i = 0; i < n; ++i) {
                if (i < nLike)
                    mails.push_back({"different subject " + std::to_string(i), LikeCrc, 100});
                else // unlike in body and subject
                    mails.push_back({"zzzzzzzzzzzzzzzzzzzz", 0xBBBB0000u + i, 100});
            }
            Store(mails);
            EXPECT_EQ(nLike == fewest[n] ? 1 : 0, m_history->TestPattern(&entry, &settings))
                << nLike << " like of " << n;
        }
    }
}

TEST_F(PatternTest, WhenASlotIsLike)
{
    struct Case
    {
        const char *pszName;
        std::string storedSubject;
        UINT32 dwStoredCrc;
        std::string newSubject;
        UINT32 dwNewCrc;
        int bLike;
    };
    const std::string twenty = "abcdefghijklmnopqrst";
    std::string seventeenOfTwenty = twenty;
    seventeenOfTwenty[0] = seventeenOfTwenty[5] = seventeenOfTwenty[10] = '#';
    std::string sixteenOfTwenty = seventeenOfTwenty;
    sixteenOfTwenty[15] = '#';
    // Equal checksums make a slot like whatever the subjects are. Otherwise the subjects are
    // compared position by position over the shorter length, and 85 percent must match. "Xhello
    // world" against "hello world" agrees at just one of 11 positions, so a shift by one is enough
    // to miss. An empty subject is like another empty one but not like a non-empty one.
    const Case cases[] = {
        {"same body, other subjects", "hello", 7, "goodbye", 7, 1},
        {"both bodies empty", "hello", 0, "other", 0, 1},
        {"both subjects empty", "", 1, "", 2, 1},
        {"stored subject empty", "", 1, "hello", 2, 0},
        {"new subject empty", "hello", 1, "", 2, 0},
        {"exactly 85 percent", twenty, 1, seventeenOfTwenty, 2, 1},
        {"80 percent", twenty, 1, sixteenOfTwenty, 2, 0},
        {"prefix, other case", "RE: Meeting", 1, "re: meeting tomorrow at ten", 2, 1},
        {"shifted by one", "Xhello world", 1, "hello world", 2, 0},
        {"bytes above 0x7F are not folded", "\xC4\xC4\xC4\xC4", 1, "\xE4\xE4\xE4\xE4", 2, 0},
    };
    const DetectionSettings settings = PatternOnly();
    for (const Case &c : cases) {
        Store({{c.storedSubject, c.dwStoredCrc, 100}});
        const TestEntry entry(c.newSubject, c.dwNewCrc, 200);
        // One stored e-mail: the test fires exactly when that slot is like.
        EXPECT_EQ(c.bLike, m_history->TestPattern(&entry, &settings)) << c.pszName;
    }
}

TEST_F(PatternTest, EmptyHistoryAndMissingArgumentsNeverFire)
{
    const DetectionSettings settings = PatternOnly();
    const TestEntry entry("", 0, 0);
    EXPECT_FALSE(m_history->TestPattern(&entry, &settings));

    // Empty subjects and checksum 0 on both sides make this slot like, so the two calls with a
    // null below give 0 because of the null and not for want of a match.
    Store({{"", 0, 0}});
    EXPECT_TRUE(m_history->TestPattern(&entry, &settings));
    EXPECT_FALSE(m_history->TestPattern(nullptr, &settings));
    EXPECT_FALSE(m_history->TestPattern(&entry, nullptr));
    // The mutex was released on every path.
    EXPECT_TRUE(MutexIsFree(m_history->StatsMutex().Handle()));
}

TEST_F(PatternTest, LongestSubjectsAreComparedInFull)
{
    std::string stored(4095, 'q');
    std::string almost = stored;
    // 4095 * 0.15 = 614.25: 614 differences still like, 615 not.
    for (int i = 0; i < 614; ++i)
        almost[i * 6] = '#';
    // The loop last touched index 613 * 6 = 3678, so changing index 4094 adds a 615th difference.
    // It is also the final byte: a comparison that stopped short of it would still call the
    // subjects like.
    std::string beyond = almost;
    beyond[4094] = '#';
    Store({{stored, 1, 100}});
    const DetectionSettings settings = PatternOnly();
    const TestEntry like(almost, 2, 200);
    const TestEntry unlike(beyond, 2, 200);
    EXPECT_TRUE(m_history->TestPattern(&like, &settings));
    EXPECT_FALSE(m_history->TestPattern(&unlike, &settings));
}
