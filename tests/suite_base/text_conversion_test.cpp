#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "suite/base/text_conversion.h"

using namespace ravelbase;

namespace {

struct Utf8Case
{
    const char *pszName;
    std::string utf8;
    std::wstring wide;
};

const Utf8Case kUtf8Cases[] = {
    {"Empty", std::string(), std::wstring()},
    {"Ascii", "Subject", L"Subject"},
    {"Latin",
     "Gr\xC3\xBC\xC3\x9F"
     "e",
     L"Gr\u00fc\u00dfe"},
    // Beyond the first plane: the two halves, as Windows keeps it.
    {"BeyondTheFirstPlane", "\xF0\x90\x8D\x88", std::wstring{wchar_t(0xD800), wchar_t(0xDF48)}},
    // The whole text: an embedded NUL ends nothing.
    {"EmbeddedNul", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
};

class Utf8Conversion : public testing::TestWithParam<Utf8Case>
{
};

TEST_P(Utf8Conversion, GoesBothWaysUnchanged)
{
    const Utf8Case &c = GetParam();
    EXPECT_EQ(c.wide, WideFromUtf8(c.utf8));
    EXPECT_EQ(c.utf8, Utf8FromWide(c.wide));
    std::wstring exact = L"left over";
    EXPECT_TRUE(WideFromCodePageExactly(c.utf8, kUtf8CodePage, &exact));
    EXPECT_EQ(c.wide, exact);
}

INSTANTIATE_TEST_SUITE_P(Texts, Utf8Conversion, testing::ValuesIn(kUtf8Cases),
                         [](const testing::TestParamInfo<Utf8Case> &info) { return std::string(info.param.pszName); });

TEST(TextConversion, BytesThatAreNoUtf8AreRefusedExactlyAndLeaveNothing)
{
    for (const char *pszBytes : {"\xC3", "\xFF\xFE", "ok\xC3(", "\xED\xA0\x80"}) {
        std::wstring wide = L"left over";
        EXPECT_FALSE(WideFromCodePageExactly(pszBytes, kUtf8CodePage, &wide)) << pszBytes;
        EXPECT_TRUE(wide.empty()) << pszBytes;
    }
}

TEST(TextConversion, AnsiTextComesBackAsItWas)
{
    // Every ANSI code page holds ASCII; the rest is the system's own.
    const std::string ansi = "To: <a@example.com>; 100%";
    EXPECT_EQ(ansi, AnsiFromWide(WideFromAnsi(ansi)));
    EXPECT_EQ(ansi, AnsiFromUtf8(Utf8FromAnsi(ansi)));
    std::string exact;
    EXPECT_TRUE(AnsiFromWideExactly(WideFromAnsi(ansi), &exact));
    EXPECT_EQ(ansi, exact);
}

TEST(TextConversion, ACharacterTheAnsiCodePageLacksIsRefusedExactly)
{
    if (GetACP() == CP_UTF8)
        GTEST_SKIP() << "the ANSI code page is UTF-8: it holds every character";
    // U+10348: in no code page of a single or double byte.
    const std::wstring wide = std::wstring(L"file") + wchar_t(0xD800) + wchar_t(0xDF48) + L".txt";
    std::string ansi = "left over";
    EXPECT_FALSE(AnsiFromWideExactly(wide, &ansi));
    EXPECT_TRUE(ansi.empty());
    // The lax conversion gives a stand-in instead, never the character.
    EXPECT_NE(std::string::npos, AnsiFromWide(wide).find("file"));
}

} // namespace
