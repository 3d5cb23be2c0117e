// The subject as the alert shows it: cut at 50 bytes without splitting a
// double-byte character, "..." when longer, backslashes doubled.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "alerting/alert_texts.h"

using namespace ravelgate;

namespace {

constexpr UINT SingleByteCodePage = 1252;
constexpr UINT ShiftJisCodePage = 932;

std::string Shorten(UINT nCodePage, const char *pszSubject)
{
    char szShown[kShownSubjectCapacity];
    // The filler keeps leftover zero bytes from standing in for a terminator that ShortenSubject
    // did not write.
    std::memset(szShown, 'x', sizeof szShown);
    ShortenSubject(nCodePage, pszSubject, szShown);
    return szShown;
}

// Takes text that is already shortened: the subject is cut first and escaped afterwards, so the
// 50-byte limit counts each backslash once.
std::string Escape(UINT nCodePage, const std::string &sShown)
{
    char szEscaped[kEscapedSubjectCapacity];
    std::memset(szEscaped, 'x', sizeof szEscaped);
    EscapeBackslashes(nCodePage, sShown.c_str(), szEscaped, sizeof szEscaped);
    return szEscaped;
}

struct ShortenCase
{
    const char *pszName;
    std::string sSubject;
    std::string sShown;
};

class ShortenSingleByte : public testing::TestWithParam<ShortenCase>
{
};

TEST_P(ShortenSingleByte, CutsAtFiftyBytes)
{
    EXPECT_EQ(Shorten(SingleByteCodePage, GetParam().sSubject.c_str()), GetParam().sShown);
    // The module's own code page gives the same for plain ASCII subjects.
    EXPECT_EQ(Shorten(CP_ACP, GetParam().sSubject.c_str()), GetParam().sShown);
}

// The limit lies between 50 and 51 bytes: 50 come back unchanged, while 51 become the first 50
// plus "...", 53 in all. The dots are added on top of the limit, not taken out of it.
INSTANTIATE_TEST_SUITE_P(
    Subjects, ShortenSingleByte,
    testing::Values(ShortenCase{"Empty", "", ""}, ShortenCase{"Short", "Hello", "Hello"},
                    ShortenCase{"FortyNine", std::string(49, 'a'), std::string(49, 'a')},
                    ShortenCase{"ExactlyFifty", std::string(50, 'a'), std::string(50, 'a')},
                    ShortenCase{"FiftyOne", std::string(50, 'a') + "b", std::string(50, 'a') + "..."},
                    ShortenCase{"Long", std::string(300, 'z'), std::string(50, 'z') + "..."},
                    ShortenCase{"SixtyBackslashes", std::string(60, '\\'), std::string(50, '\\') + "..."}),
    [](const testing::TestParamInfo<ShortenCase> &info) { return std::string(info.param.pszName); });

TEST(ShortenSubject, NullSubjectIsEmpty)
{
    // A null subject must give a terminated empty string, the same as "" does.
    EXPECT_EQ(Shorten(CP_ACP, nullptr), "");
}

// Shift-JIS: 0x82 0xA0 is one character, 0x83 0x5C one whose trail byte is
// the backslash code.
bool ShiftJisAvailable()
{
    // Both halves matter: 0x82 must count as a lead byte and a plain letter must not. Without the
    // code page the first call returns false and the tests are skipped.
    return IsDBCSLeadByteEx(ShiftJisCodePage, 0x82) && !IsDBCSLeadByteEx(ShiftJisCodePage, 'a');
}

TEST(ShortenSubjectDoubleByte, LeadByteAtByteFiftyIsLeftOutWhole)
{
    if (!ShiftJisAvailable())
        GTEST_SKIP() << "code page 932 is not installed";
    // With 49 letters in front, the lead byte is byte 50 and its trail byte is 51, so the cut
    // falls inside the character and only the 49 letters stay. The "b" is a separate literal
    // because the hex escape would otherwise swallow it as another digit.
    const std::string sLead = std::string(49, 'a') + "\x82\xa0" + "b";
    EXPECT_EQ(Shorten(ShiftJisCodePage, sLead.c_str()), std::string(49, 'a') + "...");
    // The same bytes under a single-byte code page are cut at 50.
    EXPECT_EQ(Shorten(SingleByteCodePage, sLead.c_str()), std::string(49, 'a') + "\x82" + "...");

    // Here the character fills bytes 49 and 50 and fits whole; the "b" at byte 51 is what brings
    // the dots.
    const std::string sEnds = std::string(48, 'a') + "\x82\xa0" + "b";
    EXPECT_EQ(Shorten(ShiftJisCodePage, sEnds.c_str()), std::string(48, 'a') + "\x82\xa0" + "...");

    // Exactly 50 bytes ending in a double-byte character: nothing is cut, so no dots are added.
    const std::string sExact = std::string(48, 'a') + "\x82\xa0";
    EXPECT_EQ(Shorten(ShiftJisCodePage, sExact.c_str()), sExact);
}

TEST(EscapeBackslashes, DoublesEachBackslash)
{
    EXPECT_EQ(Escape(CP_ACP, "a\\b"), "a\\\\b");
    EXPECT_EQ(Escape(CP_ACP, "no backslash"), "no backslash");
    EXPECT_EQ(Escape(CP_ACP, "\\"), "\\\\");
    EXPECT_EQ(Escape(CP_ACP, ""), "");
}

TEST(EscapeBackslashes, SixtyBackslashesGiveAHundredAndDots)
{
    char szShown[kShownSubjectCapacity];
    ShortenSubject(CP_ACP, std::string(60, '\\').c_str(), szShown);
    const std::string sEscaped = Escape(CP_ACP, szShown);
    // The 60 backslashes are first cut to 50 plus dots, then doubled: 2 * 50 + 3 = 103 characters.
    EXPECT_EQ(sEscaped, std::string(100, '\\') + "...");
    EXPECT_EQ(sEscaped.size(), 103u);
}

TEST(EscapeBackslashes, StopsBeforeOverflow)
{
    char szEscaped[8];
    std::memset(szEscaped, 'x', sizeof szEscaped);
    EscapeBackslashes(CP_ACP, "ab\\\\\\\\\\", szEscaped, sizeof szEscaped);
    // "ab" and two pairs take 6 bytes, 7 with the terminator. The eighth byte stays unused,
    // because half a pair would leave a single unescaped backslash at the end.
    EXPECT_STREQ(szEscaped, "ab\\\\\\\\"); // three doubled would need 9 bytes
}

TEST(EscapeBackslashesDoubleByte, TrailByteIsNotABackslash)
{
    if (!ShiftJisAvailable())
        GTEST_SKIP() << "code page 932 is not installed";
    // The first 0x5C belongs to the character begun by 0x83 and is copied as it is; only the real
    // backslash after it is doubled.
    EXPECT_EQ(Escape(ShiftJisCodePage, "\x83\x5c\\x"), "\x83\x5c\\\\x");
    // Read as single bytes, 0x5C is a backslash and is doubled.
    EXPECT_EQ(Escape(SingleByteCodePage, "\x83\x5c"), "\x83\\\\");
}

} // namespace
