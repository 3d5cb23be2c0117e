// The pure measures the heuristics are built from: body checksum, subject
// matching, time distance, recipient limit.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "detection/send_history.h"

using namespace ravelgate;

TEST(BodyChecksum, StandardVectors)
{
    struct Case
    {
        const char *pszText;
        UINT32 dwCrc;
    };
    const Case cases[] = {
        {"abc", 0xCA6598D0u},
        {"123456789", 0x2DFD2D88u},
        {"", 0u},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.dwCrc, SendHistory::BodyChecksum(c.pszText, static_cast<UINT32>(std::strlen(c.pszText))))
            << c.pszText;
    EXPECT_EQ(0u, SendHistory::BodyChecksum(nullptr, 0));
}

TEST(BodyChecksum, RunningCrcContinuesAcrossCalls)
{
    UINT32 dwCrc = 0;
    UpdateCrc32("1234", 4, &dwCrc);
    UpdateCrc32("56789", 5, &dwCrc);
    EXPECT_EQ(0x2DFD2D88u, dwCrc);

    // Missing bytes or CRC: nothing changes, nothing is touched.
    UpdateCrc32(nullptr, 5, &dwCrc);
    EXPECT_EQ(0x2DFD2D88u, dwCrc);
    UpdateCrc32("abc", 3, nullptr);
}

TEST(BodyChecksum, CoversEmbeddedZeroBytes)
{
    // The length counts, not the terminator.
    const char body[] = {'a', '\0', 'b'};
    EXPECT_NE(SendHistory::BodyChecksum(body, 1), SendHistory::BodyChecksum(body, 3));
}

TEST(CountMatches, FoldsOnlyAsciiLettersAndComparesThePrefix)
{
    struct Case
    {
        const char *pszFirst;
        UINT32 nFirstLen;
        const char *pszSecond;
        UINT32 nSecondLen;
        UINT32 nExpected;
    };
    const Case cases[] = {
        {"Hello", 5, "hELLO", 5, 5},
        {"ABCXYZ", 6, "abcxyz", 6, 6},
        {"abc", 3, "abcdef", 6, 3},        // prefix: only the shorter length counts
        {"xabc", 4, "abc", 3, 0},          // no alignment
        {"\xC4\xD6", 2, "\xE4\xF6", 2, 0}, // bytes >= 0x80 are not folded
        {"\xC4\xD6", 2, "\xC4\xD6", 2, 2}, // ...but compare equal to themselves
        {"@[`{", 4, "`{@[", 4, 0},         // neighbours of A-Z and a-z stay apart
        {"abcd", 2, "abzz", 4, 2},         // the given lengths bound the compare
        {"a\0b", 3, "a\0B", 3, 3},         // zero bytes are positions like any other
        {"", 0, "abc", 3, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.nExpected, SendHistory::CountMatches(c.pszFirst, c.nFirstLen, c.pszSecond, c.nSecondLen))
            << c.pszFirst << " / " << c.pszSecond;
}

TEST(SecondsBetween, ZeroTimesLeaveTheCallersValueAndDistanceIsAbsolute)
{
    struct Case
    {
        INT32 tStored;
        INT32 tNew;
        UINT32 nExpected; // 777: untouched
    };
    const Case cases[] = {
        {0, 500, 777},
        {500, 0, 777},
        {0, 0, 777},
        {10, 13, 3},
        {13, 10, 3},
        {42, 42, 0},
        {INT_MAX, -INT_MAX, 2},     // the subtraction wraps
        {1, -INT_MAX, 2147483648u}, // |INT_MIN| still fits the unsigned result
        {-5, 5, 10},
    };
    for (const Case &c : cases) {
        UINT32 nSeconds = 777;
        SendHistory::SecondsBetween(c.tStored, c.tNew, &nSeconds);
        EXPECT_EQ(c.nExpected, nSeconds) << c.tStored << " -> " << c.tNew;
    }
}

TEST(TestRecipients, FiresAtTheLimitForMailsWithRecipients)
{
    struct Case
    {
        INT32 nRecipients;
        INT32 nLimit;
        int bExpected;
    };
    const Case cases[] = {
        {9, 10, 0}, {10, 10, 1}, {11, 10, 1}, {0, 10, 0}, {0, 0, 0}, {-3, 0, 0}, // no recipients never fires
        {1, 0, 1},  {1, 1, 1},                                                   // limits 0 and 1: every mail with one
        {5, -1, 0},                                                              // the limit compares unsigned
    };
    for (const Case &c : cases) {
        HistoryEntry entry = {};
        entry.nRecipients = c.nRecipients;
        DetectionSettings settings = {1, 0, 1, 1, 2, 3, 1, c.nLimit};
        EXPECT_EQ(c.bExpected, SendHistory::TestRecipients(&entry, &settings)) << c.nRecipients << " of " << c.nLimit;
    }
    HistoryEntry entry = {};
    entry.nRecipients = 50;
    DetectionSettings settings = DefaultDetectionSettings();
    EXPECT_FALSE(SendHistory::TestRecipients(nullptr, &settings));
    EXPECT_FALSE(SendHistory::TestRecipients(&entry, nullptr));
}
