// The prompt's text: the join of its two strings within the 1024-byte
// buffer, whole characters only, and what the dialog's controls receive.
#include "alerting/auto_mode.h"
#include "fakes/auto_mode_state.h"
#include "prompt_driver.h"
#include "resources/resource_ids.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace ravelgate;

namespace {

using prompttest::PromptThread;
using prompttest::ResourceLibraryScope;

// A string resource, however long.
std::string LoadLongText(HMODULE hModule, UINT nId)
{
    // The zeroed buffer makes a missing string come back empty. Text beyond 4095 bytes would be
    // cut, far above the 1024-byte join under test.
    char szText[4096] = {};
    LoadStringA(hModule, nId, szText, sizeof(szText));
    return szText;
}

std::string Repeat(const std::string &unit, size_t nTimes)
{
    std::string s;
    for (size_t i = 0; i < nTimes; ++i)
        s += unit;
    return s;
}

// Shift-JIS: "\x82\xA0" is one character, and its trail byte alone is no lead.
const std::string Hiragana = "\x82\xA0";

// cbBuffer counts the terminator, so 1024 leaves room for 1023 bytes of text. The first text must
// fit with its terminator, as ExpectJoin copies it in unchecked.
struct JoinCase
{
    const char *pszName;
    UINT nCodePage;
    std::string first;
    std::string second;
    size_t cbBuffer;
    std::string expected;
};

// Runs one join and checks the returned length, which is that of the whole joined text and not of
// the added part, then the text, then the guard bytes.
void ExpectJoin(const JoinCase &c)
{
    std::string buffer(c.cbBuffer + 8, '\x7F'); // bytes past the capacity must stay
    // The terminator is copied as well: the rest of the buffer is 0x7F, and without a zero the end
    // of the first text could not be found.
    memcpy(&buffer[0], c.first.c_str(), c.first.size() + 1);
    size_t nLength = AppendWholeCharacters(&buffer[0], c.cbBuffer, c.second.c_str(), c.nCodePage);
    EXPECT_EQ(nLength, c.expected.size()) << c.pszName;
    EXPECT_EQ(std::string(buffer.c_str()), c.expected) << c.pszName;
    EXPECT_EQ(buffer.substr(c.cbBuffer), std::string(8, '\x7F')) << c.pszName << ": wrote past the buffer";
}

TEST(AppendWholeCharacters, StopsAtTheLastWholeCharacterThatFits)
{
    const std::string f1000(1000, 'F');
    const std::string f1001(1001, 'F');
    const std::string s500(500, 'S');
    const std::string h250 = Repeat(Hiragana, 250); // 500 bytes
    // After 1000 bytes, 23 are free: 23 single-byte characters, or 11 double-byte ones with a byte
    // left over. After 1001 bytes, 22 are free and 11 characters fill them. Code page 1252 knows
    // no pairs, so there the 23rd byte is a lone "\x82". After 1020 bytes, 3 are free: "ab" goes
    // in, the pair does not fit in the last byte, and the "c" behind it is not pulled forward.
    const JoinCase cases[] = {
        {"1000 + 500 single-byte", 1252, f1000, s500, 1024, f1000 + std::string(23, 'S')},
        {"1000 + 500 double-byte: 11 characters, not 11 and a half", 932, f1000, h250, 1024,
         f1000 + Repeat(Hiragana, 11)},
        {"1001 + 500 double-byte: exactly full", 932, f1001, h250, 1024, f1001 + Repeat(Hiragana, 11)},
        {"double-byte bytes under a single-byte code page", 1252, f1000, h250, 1024,
         f1000 + Repeat(Hiragana, 11) + "\x82"},
        {"mixed, the cut falls before a double-byte character", 932, std::string(1020, 'F'), "ab" + Hiragana + "c",
         1024, std::string(1020, 'F') + "ab"},
        {"everything fits", 932, "Dear " + Hiragana, Hiragana + "!", 1024, "Dear " + Hiragana + Hiragana + "!"},
        {"empty second text", 932, "only the first", "", 1024, "only the first"},
        {"first text already fills the buffer", 1252, std::string(1023, 'F'), "more", 1024, std::string(1023, 'F')},
        {"a lead byte before the end counts alone", 932, "ab", "c\x82", 16, "abc\x82"},
        {"room for the terminator only", 932, "", "abc", 1, ""},
    };
    for (const JoinCase &c : cases)
        ExpectJoin(c);
}

TEST(AppendWholeCharacters, DoubleByteSystemCodePage)
{
    // The dialog joins with the system code page; under LC_ALL=ja_JP.UTF-8
    // Wine gives the process code page 932.
    if (!IsDBCSLeadByte(0x82))
        GTEST_SKIP() << "code page " << GetACP() << " is single-byte";
    const std::string f1000(1000, 'F');
    // CP_ACP takes the place of the explicit 932, with the same 23 free bytes and 11 whole
    // characters.
    ExpectJoin({"system code page", CP_ACP, f1000, Repeat(Hiragana, 250), 1024, f1000 + Repeat(Hiragana, 11)});
}

// The dialog as the module shows it, its text read back from the controls.
class PromptControls : public ::testing::Test
{
protected:
    // The tests click OK, which records an answer, so each runs with this state object around it.
    fakes::AutoModeState m_autoMode{fakes::AutoModeState::Absent};
};

TEST_F(PromptControls, RealResourcesGiveIconBothTextsAndAClearBox)
{
    ResourceLibraryScope library("Ravelpack.dll");
    ASSERT_NE(library.Get(), nullptr);
    // The expected text comes from the library itself, so a reworded resource does not break the
    // test. It is the uncut join, which holds as long as both strings together stay within 1023
    // bytes.
    const std::string first = LoadLongText(library.Get(), IDS_AUTOMODE_TEXT_FIRST);
    const std::string second = LoadLongText(library.Get(), IDS_AUTOMODE_TEXT_SECOND);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    const std::string expected = first + second;

    PromptThread prompt(RunAutoModePrompt);
    HWND hDlg = prompt.WaitForPrompt();
    ASSERT_NE(hDlg, nullptr) << "no prompt";
    EXPECT_EQ(prompttest::ControlText(hDlg, IDC_AUTOMODE_TEXT), expected);
    EXPECT_NE(SendDlgItemMessageA(hDlg, IDC_AUTOMODE_ICON, STM_GETICON, 0, 0), 0) << "no icon";
    // The box starts clear, and since nobody clicks it, OK must return 0 below.
    EXPECT_FALSE(prompttest::IsTicked(hDlg));
    // Modal to the desktop: owned by no window of ours.
    EXPECT_EQ(GetWindow(hDlg, GW_OWNER), nullptr);
    prompttest::Click(hDlg, IDC_AUTOMODE_OK);
    int nResult = -2;
    ASSERT_TRUE(prompt.Join(&nResult));
    EXPECT_EQ(nResult, 0);
}

TEST_F(PromptControls, LongStringsAreCutToTheBuffer)
{
    // Strings 16 and 17 of 1000 and 500 bytes.
    ResourceLibraryScope library("prompttest\\PromptLong.dll");
    ASSERT_NE(library.Get(), nullptr) << "PromptLong.dll not built";
    // Both lengths are checked first, because the expected cut rests on them: 1023 less 1000
    // leaves 23 bytes of the second string.
    ASSERT_EQ(LoadLongText(library.Get(), IDS_AUTOMODE_TEXT_FIRST).size(), 1000u);
    ASSERT_EQ(LoadLongText(library.Get(), IDS_AUTOMODE_TEXT_SECOND).size(), 500u);

    PromptThread prompt(RunAutoModePrompt);
    HWND hDlg = prompt.WaitForPrompt();
    ASSERT_NE(hDlg, nullptr) << "no prompt";
    EXPECT_EQ(prompttest::ControlText(hDlg, IDC_AUTOMODE_TEXT), std::string(1000, 'F') + std::string(23, 'S'));
    prompttest::Click(hDlg, IDC_AUTOMODE_OK);
    int nResult = -2;
    ASSERT_TRUE(prompt.Join(&nResult));
    EXPECT_EQ(nResult, 0);
}

TEST_F(PromptControls, MissingStringsLeaveTheTextEmpty)
{
    // A library with the template and no strings: the prompt still works.
    ResourceLibraryScope library("prompttest\\PromptBare.dll");
    ASSERT_NE(library.Get(), nullptr) << "PromptBare.dll not built";
    // Only the strings are missing, so the dialog must still open, unlike with a library that
    // lacks the template, where the result is -1.
    PromptThread prompt(RunAutoModePrompt);
    HWND hDlg = prompt.WaitForPrompt();
    ASSERT_NE(hDlg, nullptr) << "no prompt";
    EXPECT_EQ(prompttest::ControlText(hDlg, IDC_AUTOMODE_TEXT), "");
    // Ticking the box shows that the answer still gets through without any text: the result is 1.
    prompttest::Click(hDlg, IDC_AUTOMODE_CHECK);
    prompttest::Click(hDlg, IDC_AUTOMODE_OK);
    int nResult = -2;
    ASSERT_TRUE(prompt.Join(&nResult));
    EXPECT_EQ(nResult, 1);
}

} // namespace
