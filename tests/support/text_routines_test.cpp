// Path and text routines: stripping the last path element (double-byte
// aware), appending a name with exactly one backslash, ANSI to BSTR.
#include "support/text_routines.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace ravelgate;

namespace {

constexpr UINT ShiftJis = 932;

struct StripCase
{
    const char *pszName;
    // CP_ACP selects PathStripLast; another value goes to PathStripLastInCodePage.
    UINT nCodePage;
    const char *pszPath;
    const char *pszExpected;
};

// 0x95 0x5C is one Shift-JIS character whose trail byte is the backslash code.
const StripCase StripCases[] = {
    {"DriveRootKeepsBackslash", CP_ACP, "C:\\Tolvaran.dll", "C:\\"},
    {"DirLosesBackslash", CP_ACP, "C:\\dir\\x.dll", "C:\\dir"},
    {"NestedDir", CP_ACP, "dir\\sub\\name", "dir\\sub"},
    {"LeadingBackslashLeavesEmpty", CP_ACP, "\\x.dll", ""},
    {"NoBackslashUnchanged", CP_ACP, "x.dll", "x.dll"},
    {"EmptyUnchanged", CP_ACP, "", ""},
    {"TrailingBackslash", CP_ACP, "C:\\dir\\", "C:\\dir"},
    {"BareDriveRootUnchanged", CP_ACP, "C:\\", "C:\\"},
    {"TrailByteIsNoBackslash", ShiftJis, "C:\\dir\\\x95\x5C.dll", "C:\\dir"},
    {"TrailByteAfterDriveRoot", ShiftJis, "C:\\\x95\x5Cx.dll", "C:\\"},
    {"OnlyTrailBytesUnchanged", ShiftJis,
     "ab\x95\x5C"
     "cd",
     "ab\x95\x5C"
     "cd"},
    {"SingleByteCodePageSeesBackslash", 1252, "C:\\\x95\x5Cx.dll", "C:\\\x95"},
    {"LeadByteBeforeTerminator", ShiftJis, "a\\b\x95", "a"},
};

class PathStripLastTest : public ::testing::TestWithParam<StripCase>
{
};

// Runs each path through the routine its code page selects and compares the buffer, which is cut
// in place. "a\b" followed by a lone 0x95 must become "a": a lead byte right before the terminator
// must not carry the scan past the end of the string.
TEST_P(PathStripLastTest, CutsAtLastRealBackslash)
{
    const StripCase &c = GetParam();
    // Without code page 932 the system would not know 0x95 as a lead byte, and the trail byte
    // cases would fail for a reason that has nothing to do with the routine.
    if (c.nCodePage == ShiftJis) {
        ASSERT_TRUE(IsDBCSLeadByteEx(ShiftJis, 0x95)) << "code page 932 is not installed";
    }
    char szPath[64] = {};
    strcpy(szPath, c.pszPath);
    if (c.nCodePage == CP_ACP)
        PathStripLast(szPath);
    else
        PathStripLastInCodePage(szPath, c.nCodePage);
    EXPECT_STREQ(szPath, c.pszExpected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PathStripLastTest, ::testing::ValuesIn(StripCases),
                         [](const ::testing::TestParamInfo<StripCase> &info) {
                             // The name becomes part of the test's name, so it must be unique and
                             // may hold only letters, digits and underscores.
                             return std::string(info.param.pszName);
                         });

TEST(FindLastBackslash, SkipsTrailBytesAndHandlesNull)
{
    // The bytes are a, backslash, b, 0x95, 0x5C, c. In Shift-JIS 0x5C at index 4 is a trail byte,
    // so the last backslash is at index 1; in code page 1252 it is the one at index 4. The literal
    // is split because the c would otherwise be read as part of the hex escape.
    char szText[] = "a\\b\x95\x5C"
                    "c";
    EXPECT_EQ(FindLastBackslashInCodePage(szText, ShiftJis), szText + 1);
    EXPECT_EQ(FindLastBackslashInCodePage(szText, 1252), szText + 4);
    char szNone[] = "abc";
    EXPECT_EQ(FindLastBackslash(szNone), nullptr);
    EXPECT_EQ(FindLastBackslash(nullptr), nullptr);
    PathStripLast(nullptr); // must not crash
}

struct AppendCase
{
    const char *pszFolder;
    const char *pszName;
    const char *pszExpected;
};

// Covers a backslash on both sides, on neither, and on one side only. An empty folder gets one as
// well, so "" and "name" give "\name".
const AppendCase AppendCases[] = {
    {"dir\\", "\\name", "dir\\name"},
    {"dir", "name", "dir\\name"},
    {"dir\\", "name", "dir\\name"},
    {"dir", "\\name", "dir\\name"},
    {"C:\\", "Ravelpack.dll", "C:\\Ravelpack.dll"},
    {"", "name", "\\name"},
};

TEST(PathAppend, ExactlyOneBackslashBetween)
{
    for (const AppendCase &c : AppendCases) {
        char szFolder[64] = {};
        strcpy(szFolder, c.pszFolder);
        EXPECT_TRUE(PathAppend(szFolder, sizeof szFolder, c.pszName)) << c.pszFolder << " + " << c.pszName;
        EXPECT_STREQ(szFolder, c.pszExpected) << c.pszFolder << " + " << c.pszName;
    }
}

TEST(PathAppend, CapacityCountsBackslashAndTerminator)
{
    // Nine characters would need 250 + 1 + 9 + 1 = 261 bytes, the whole buffer, and are refused.
    // Eight need 260 and are accepted, so the longest accepted result leaves one byte unused.
    const std::string folder(250, 'f');
    struct
    {
        const char *pszName;
        int nExpected;
    } cases[] = {{"123456789", 0}, {"12345678", 1}};
    for (const auto &c : cases) {
        char szFolder[261] = {};
        // Copies no terminator; the zeroed array supplies it.
        memcpy(szFolder, folder.data(), folder.size());
        EXPECT_EQ(PathAppend(szFolder, sizeof szFolder, c.pszName), c.nExpected) << c.pszName;
        if (c.nExpected)
            EXPECT_EQ(std::string(szFolder), folder + "\\" + c.pszName);
        else
            EXPECT_EQ(std::string(szFolder), folder) << "a refused append changed the folder";
    }
}

TEST(PathAppend, NullArgumentsRefused)
{
    char szFolder[16] = "dir";
    EXPECT_FALSE(PathAppend(szFolder, sizeof szFolder, nullptr));
    EXPECT_FALSE(PathAppend(nullptr, 16, "name"));
    EXPECT_STREQ(szFolder, "dir");
}

// The two routines depend on each other here: stripping keeps the backslash of "C:\", and
// appending must then not add a second one.
TEST(PathRoutines, ModuleInDriveRootFindsLibraryInRoot)
{
    char szPath[261] = "C:\\Tolvaran.dll";
    PathStripLast(szPath);
    ASSERT_STREQ(szPath, "C:\\");
    ASSERT_TRUE(PathAppend(szPath, sizeof szPath, "Ravelpack.dll"));
    EXPECT_STREQ(szPath, "C:\\Ravelpack.dll");
}

TEST(AnsiToBstr, NullEmptyAndText)
{
    EXPECT_EQ(AnsiToBstr(nullptr), nullptr);

    BSTR bstrEmpty = AnsiToBstr("");
    // Empty text gives an allocated string of length 0, not null. SysStringLen returns 0 for null
    // too, so only this check tells the two apart.
    ASSERT_NE(bstrEmpty, nullptr);
    EXPECT_EQ(SysStringLen(bstrEmpty), 0u);
    EXPECT_EQ(bstrEmpty[0], L'\0');
    // The caller owns the returned string and has to free it, even when it is empty.
    SysFreeString(bstrEmpty);

    BSTR bstr = AnsiToBstr("RG:ENABLE");
    ASSERT_NE(bstr, nullptr);
    EXPECT_EQ(SysStringLen(bstr), 9u);
    EXPECT_STREQ(bstr, L"RG:ENABLE");
    SysFreeString(bstr);
}

} // namespace
