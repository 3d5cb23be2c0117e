#include <gtest/gtest.h>

#include "suite/mail/mail_date.h"

#include <cstdint>
#include <ostream>
#include <string>

using ravelmail::ParseMailDate;

namespace {

struct DateCase
{
    const char *pszName;
    const char *pszValue;
    int64_t tExpected; // seconds since 1970 UTC
};

// Test names in CTest show the case, not its bytes.
void PrintTo(const DateCase &c, std::ostream *os)
{
    *os << c.pszName;
}

// 2024-03-11 09:15:00 UTC
constexpr int64_t kElevenMarch = 1710148500;

// The zone offset is subtracted to reach UTC: +0100 takes 3600 seconds off, EST at five hours
// behind adds 18000, and +2359 takes off 23 * 3600 + 59 * 60 = 86340. Short years are expanded: 24
// is 2024, 97 is 1997 and 103 is 1900 + 103 = 2003. Second 60 runs on into the next minute, so the
// leap second row gives 2017-01-01 00:00:00.
const DateCase kValidDates[] = {
    {"Full", "Mon, 11 Mar 2024 09:15:00 +0100", kElevenMarch - 3600},
    {"NoDayOfWeek", "11 Mar 2024 09:15:00 +0100", kElevenMarch - 3600},
    {"NegativeOffsetWithComment", "Wed, 13 Mar 2024 16:42:07 -0400 (EDT)", 1710362527},
    {"MinusZeroZero", "Mon, 11 Mar 2024 09:15:00 -0000", kElevenMarch},
    {"LargestOffsets", "Mon, 11 Mar 2024 09:15:00 +2359", kElevenMarch - 86340},
    {"SmallestOffsets", "Mon, 11 Mar 2024 09:15:00 -2359", kElevenMarch + 86340},
    {"ObsoleteGmt", "Mon, 11 Mar 2024 09:15:00 GMT", kElevenMarch},
    {"ObsoleteUt", "Mon, 11 Mar 2024 09:15:00 UT", kElevenMarch},
    {"ObsoleteEst", "Mon, 11 Mar 2024 09:15:00 EST", kElevenMarch + 5 * 3600},
    {"ObsoleteEdt", "Wed, 13 Mar 2024 16:42:07 EDT", 1710362527},
    {"ObsoleteCst", "Mon, 11 Mar 2024 09:15:00 CST", kElevenMarch + 6 * 3600},
    {"ObsoleteMdt", "Mon, 11 Mar 2024 09:15:00 MDT", kElevenMarch + 6 * 3600},
    {"ObsoletePst", "Mon, 11 Mar 2024 09:15:00 PST", kElevenMarch + 8 * 3600},
    {"ObsoletePdt", "Mon, 11 Mar 2024 09:15:00 pdt", kElevenMarch + 7 * 3600},
    {"MilitaryZoneReadAsUtc", "Mon, 11 Mar 2024 09:15:00 A", kElevenMarch},
    {"MilitaryZ", "Mon, 11 Mar 2024 09:15:00 Z", kElevenMarch},
    {"NoZoneReadAsUtc", "11 Mar 2024 09:15:00", kElevenMarch},
    {"TwoDigitYearAndNoSeconds", "Mon, 11 Mar 24 09:15 GMT", kElevenMarch},
    {"TwoDigitYearLastCentury", "Tue, 3 Jun 97 18:00:00 GMT", 865360800},
    {"ThreeDigitYear", "1 Jan 103 00:00:00 +0000", 1041379200},
    {"CommentsAndSpacesEverywhere", "Mon (day) , 11 (of) Mar 2024 09 : 15 : 00 (local) +0100", kElevenMarch - 3600},
    {"LowerCaseNames", "mon, 11 mar 2024 09:15:00 +0000", kElevenMarch},
    {"LeapDay", "Thu, 29 Feb 2024 12:00:00 +0000", 1709208000},
    {"LeapSecond", "31 Dec 2016 23:59:60 +0000", 1483228800},
    {"Epoch", "Thu, 1 Jan 1970 00:00:00 -0000", 0},
    {"LastSigned32BitSecond", "19 Jan 2038 03:14:07 +0000", 2147483647},
    {"FirstSigned32BitSecond", "13 Dec 1901 20:45:52 +0000", -2147483647 - 1},
};

class ValidMailDates : public testing::TestWithParam<DateCase>
{
};

TEST_P(ValidMailDates, GiveUtcSeconds)
{
    const DateCase &c = GetParam();
    // No row expects 12345, so an output that was not written fails the comparison.
    int32_t tUtc = 12345;
    // Stops here on refusal, since comparing the preset value would add a second, misleading
    // failure.
    ASSERT_TRUE(ParseMailDate(c.pszValue, tUtc)) << c.pszValue;
    EXPECT_EQ(c.tExpected, tUtc) << c.pszValue;
}

INSTANTIATE_TEST_SUITE_P(MailDate, ValidMailDates, testing::ValuesIn(kValidDates),
                         [](const testing::TestParamInfo<DateCase> &info) { return std::string(info.param.pszName); });

struct BadDateCase
{
    const char *pszName;
    const char *pszValue;
};

// BadDateCase is a separate type, so it needs its own overload; GoogleTest would otherwise print
// it as raw bytes.
void PrintTo(const BadDateCase &c, std::ostream *os)
{
    *os << c.pszName;
}

// Many rows lie one step beyond an accepted one: second 61 after 60, and 03:14:08 or 20:45:51 one
// second outside the signed 32-bit range. A missing zone is accepted in the other table, but a
// missing time is refused here. The letter J is refused although A and Z are read as UTC.
const BadDateCase kBadDates[] = {
    {"Empty", ""},
    {"Blank", "   "},
    {"Words", "yesterday"},
    {"UnknownDayName", "Funday, 11 Mar 2024 09:15:00 +0100"},
    {"DayNameWithoutComma", "Mon 11 Mar 2024 09:15:00 +0100"},
    {"DayZero", "0 Mar 2024 09:15:00 +0000"},
    {"DayThirtyTwo", "32 Mar 2024 09:15:00 +0000"},
    {"NoLeapDay", "29 Feb 2023 12:00:00 +0000"},
    {"UnknownMonth", "11 Foo 2024 09:15:00 +0000"},
    {"FourDigitYearBefore1900", "11 Mar 1899 09:15:00 +0000"},
    {"FiveDigitYear", "11 Mar 20245 09:15:00 +0000"},
    {"NoTime", "11 Mar 2024"},
    {"Hour24", "11 Mar 2024 24:00:00 +0000"},
    {"Minute60", "11 Mar 2024 09:60:00 +0000"},
    {"Second61", "11 Mar 2024 09:15:61 +0000"},
    {"ZoneMinutes75", "11 Mar 2024 09:15:00 +0175"},
    {"ShortZone", "11 Mar 2024 09:15:00 +01"},
    {"LongZone", "11 Mar 2024 09:15:00 +01000"},
    {"UnknownZoneName", "11 Mar 2024 09:15:00 XYZ"},
    {"MilitaryJ", "11 Mar 2024 09:15:00 J"},
    {"TrailingGarbage", "11 Mar 2024 09:15:00 +0100 nonsense"},
    {"Past32BitTime", "19 Jan 2038 03:14:08 +0000"},
    {"Before32BitTime", "13 Dec 1901 20:45:51 +0000"},
    {"HugeNumbers", "99999999999 Mar 2024 09:15:00 +0000"},
};

class BadMailDates : public testing::TestWithParam<BadDateCase>
{
};

TEST_P(BadMailDates, AreRefusedAndLeaveTheTime)
{
    int32_t tUtc = 12345;
    EXPECT_FALSE(ParseMailDate(GetParam().pszValue, tUtc)) << GetParam().pszValue;
    // A refused text must not leave a partly computed time with the caller.
    EXPECT_EQ(12345, tUtc);
}

INSTANTIATE_TEST_SUITE_P(MailDate, BadMailDates, testing::ValuesIn(kBadDates),
                         [](const testing::TestParamInfo<BadDateCase> &info) {
                             return std::string(info.param.pszName);
                         });

TEST(MailDate, LongCommentIsOnlyWhiteSpace)
{
    // The comment stands between time and zone, so the parser has to get past its 5000 characters
    // and still accept the zone.
    const std::string value = "11 Mar 2024 09:15:00 (" + std::string(5000, 'x') + ") +0000";
    int32_t tUtc = 0;
    ASSERT_TRUE(ParseMailDate(value, tUtc));
    EXPECT_EQ(kElevenMarch, tUtc);
}

} // namespace
