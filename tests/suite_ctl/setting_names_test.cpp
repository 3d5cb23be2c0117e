// The names a person types for the stored settings, and the times of
// "--at": what each is stored as, and what is refused.
#include <gtest/gtest.h>

#include "suite/ctl/settings_access.h"
#include "suite/ctl/time_argument.h"

#include <ravelgate/ravelgate.h>

namespace {

using ravelctl::EncodeSetting;
using ravelctl::FindSetting;
using ravelctl::StoredValue;

// Stands for a value found in the settings. A StoredValue built by default stands for one that is
// absent, and the tests use both.
StoredValue Stored(LONG v)
{
    StoredValue value;
    value.bSupplied = value.bPresent = true;
    value.v = v;
    return value;
}

// For max-recipients the low 16 bits hold the first count that stops: 50 allowed gives 51, 0x33,
// and 0x10000 switches the test on. For rate the lowest byte is N and the next the seconds: 5/10s
// gives 0x05 and 0x0A, so 0x00010A05. Turning either off clears 0x10000 and keeps the numbers, so
// a later "on" restores them.
TEST(kSettingNames, EachWordIsStoredAsTheModuleDecodesIt)
{
    struct Case
    {
        const char *pszName;
        const char *pszWords;
        // When false, nCurrent is ignored and the setting counts as absent, so "on" and "off" must
        // fall back on default numbers. For rate that is 2 e-mails within 3 s, 0x00010302.
        bool bHasCurrent;
        LONG nCurrent;
        // For auto-clean only bit 0x8 may change: 0x13 becomes 0x1B, and with all bits set "off"
        // takes away just that one.
        LONG nStored;
    } cases[] = {
        {"max-recipients", "50", false, 0, 0x00010033}, // 51 or more stop: more than 50
        {"max-recipients", "1", false, 0, 0x00010002},  // the least: two or more stop
        {"max-recipients", "off", true, 0x00010033, 0x00000033},
        {"max-recipients", "on", true, 0x00000033, 0x00010033},
        {"max-recipients", "off", false, 0, 0x0000000A}, // absent: the default limit kept
        {"rate", "5/10s", false, 0, 0x00010A05},
        {"rate", "21/255", false, 0, 0x0001FF15},
        {"rate", "off", true, 0x00010A05, 0x00000A05},
        {"rate", "on", false, 0, 0x00010302},
        {"pattern", "on", false, 0, 1},
        {"pattern", "off", true, 1, 0},
        {"enable", "off", false, 0, 0},
        {"RG:ENABLE", "on", false, 0, 1},
        {"auto-clean", "on", true, 0x13, 0x1B}, // the other bits are another part's
        {"auto-clean", "off", true, static_cast<LONG>(0xFFFFFFFF), static_cast<LONG>(0xFFFFFFF7)},
        {"auto-clean", "on", false, 0, 0x8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.pszName) + " " + c.pszWords);
        const ravelctl::SettingName *pSetting = FindSetting(c.pszName);
        // ASSERT, because the pointer is dereferenced in the next step.
        ASSERT_NE(nullptr, pSetting);
        LONG v = 0;
        ravelbase::Failure failure;
        ASSERT_TRUE(
            EncodeSetting(*pSetting, c.pszWords, c.bHasCurrent ? Stored(c.nCurrent) : StoredValue(), &v, &failure))
            << failure.text;
        EXPECT_EQ(c.nStored, v);
    }
}

// The bounds follow from the stored form: the seconds have one byte, so 255 is the most, and 65534
// recipients are stored as 65535, the largest 16-bit number.
TEST(kSettingNames, WhatTheStoredFormCannotHoldIsRefused)
{
    struct Case
    {
        const char *pszName;
        const char *pszWords;
        const char *pszSaid;
    } cases[] = {
        {"rate", "1/10s", "N must be 2 to 21"},
        {"rate", "22/10s", "N must be 2 to 21"},
        {"rate", "5/256s", "T must be 0 to 255"},
        {"rate", "5", "rate takes N/Ts"},
        {"rate", "five/10s", "rate takes N/Ts"},
        {"rate", "-5/10s", "rate takes N/Ts"},
        {"max-recipients", "65535", "1 to 65534"},
        {"max-recipients", "-1", "1 to 65534"},
        {"max-recipients", "many", "1 to 65534"},
        {"pattern", "maybe", "takes on or off"},
        // Stored as a limit of 1, it would stop every e-mail with a recipient.
        {"max-recipients", "0", "would stop every e-mail that has a recipient"},
        {"auto-clean", "2", "takes on or off"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.pszName) + " " + c.pszWords);
        // A value none of the cases would produce, so that any write to it shows up below.
        LONG v = 12345;
        ravelbase::Failure failure;
        EXPECT_FALSE(EncodeSetting(*FindSetting(c.pszName), c.pszWords, StoredValue(), &v, &failure));
        EXPECT_NE(std::string::npos, failure.text.find(c.pszSaid)) << failure.text;
        EXPECT_EQ(12345, v) << "a refused value was produced";
    }
    // A name must match in full; one letter short finds nothing.
    EXPECT_EQ(nullptr, FindSetting("max-recipient"));
    EXPECT_EQ(nullptr, FindSetting("RG:OTHER"));
}

// What "settings" says must be what the module does with the value.
TEST(kSettingNames, MeaningsFollowTheModuleDecoding)
{
    // Values here need not be ones EncodeSetting would produce: 0x16 is a count of 22, which it
    // refuses, and 0xFFFF0000 leaves a limit of 0. They can be in the settings all the same and
    // need a meaning.
    struct Case
    {
        const char *pszName;
        LONG v;
        const char *pszMeaning;
    } cases[] = {
        {"rate", 0x00010A05, "on: 5 e-mails within 10 s stop the 5th (at most 4 within 10 s)"},
        {"rate", 0x00000A05, "send-rate test off"},
        {"rate", 0x00010A16, "on, but a count of 22 never fires"},
        {"max-recipients", 0x00010033, "on: more than 50 recipients stop an e-mail (51 or more)"},
        {"max-recipients", static_cast<LONG>(0xFFFF0000), "on: every e-mail with a recipient fires (limit 0)"},
        {"enable", 5, "feature on"},
        {"auto-clean", 7, "automatic clean off: a detection asks the user"},
        {"auto-clean", 8, "automatic clean on: a detection stops the e-mail without asking"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.pszMeaning, ravelctl::SettingMeaning(*FindSetting(c.pszName), c.v)) << c.pszName;
}

TEST(TimeArgument, FormsAPersonTypes)
{
    // tUtc counts only where bParses is true. The forms that name 02:14:25 UTC must agree on one
    // number, including 03:14:25 at +0100, which is an hour less in UTC.
    struct Case
    {
        const char *pszText;
        bool bParses;
        int32_t tUtc;
    } cases[] = {
        {"1710987265", true, 1710987265},
        {"2024-03-21 02:14:25", true, 1710987265},
        {"2024-03-21T02:14:25Z", true, 1710987265},
        {"Thu, 21 Mar 2024 03:14:25 +0100", true, 1710987265},
        {"2024-13-01 00:00:00", false, 0},
        {"2024-03-21 02:14", false, 0},
        {"yesterday", false, 0},
        {"", false, 0},
        {"0", false, 0},
        {"2147483647", true, 2147483647},
        // Ten digits, read as a number: past the last 32-bit second.
        {"2147483648", false, 0},
        // Too many digits to be read as a number at all.
        {"99999999999999999999", false, 0},
    };
    for (const Case &c : cases) {
        int32_t t = 0;
        EXPECT_EQ(c.bParses, ravelctl::ParseTimeArgument(c.pszText, &t)) << c.pszText;
        if (c.bParses) {
            EXPECT_EQ(c.tUtc, t) << c.pszText;
        }
    }
    int32_t tNow = 0;
    EXPECT_TRUE(ravelctl::ParseTimeArgument("now", &tNow));
    // The clock cannot be predicted, so a lower bound in the past has to do.
    EXPECT_GT(tNow, 1700000000);
}

} // namespace
