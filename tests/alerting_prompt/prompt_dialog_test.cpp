// The prompt as the user meets it: only OK closes it, the box decides the
// result, and the answer is recorded; a prompt that cannot be shown records
// nothing.
#include "alerting/auto_mode.h"
#include "fakes/auto_mode_state.h"
#include "prompt_driver.h"
#include "resources/resource_ids.h"

#include <gtest/gtest.h>

#include <vector>

using namespace ravelgate;

namespace {

using fakes::AutoModeState;
using prompttest::PromptThread;
using prompttest::ResourceLibraryScope;

// Each test starts with no recorded answer and with the library that holds the prompt's template.
// PromptThread objects live inside the test bodies, so their threads have ended before these
// members are destroyed and ResourceLibrary is put back.
class PromptDialog : public ::testing::Test
{
protected:
    // Checks the record twice, through the module's own reader and by unpacking the payload. The
    // value is 1 whether or not the box was ticked: it says that the question was answered, not
    // how. A failed ASSERT leaves only this helper, and the calling test goes on.
    void ExpectAnswerRecorded(const char *pszCase)
    {
        EXPECT_NE(IsAutoModeSet(), 0) << pszCase;
        DWORD dwType = 0;
        std::vector<BYTE> payload;
        ASSERT_TRUE(m_autoMode.ReadProtected(&dwType, &payload)) << pszCase;
        EXPECT_EQ(dwType, static_cast<DWORD>(REG_DWORD)) << pszCase;
        EXPECT_EQ(payload, (std::vector<BYTE>{1, 0, 0, 0})) << pszCase;
    }

    AutoModeState m_autoMode{AutoModeState::Absent};
    ResourceLibraryScope m_library{"Ravelpack.dll"};
};

TEST_F(PromptDialog, OkGivesTheStateOfTheBoxAndRecordsTheAnswer)
{
    ASSERT_NE(m_library.Get(), nullptr);
    // Each click toggles the box, so two clicks end clear and must give 0 like no click at all.
    struct
    {
        const char *pszName;
        int nClicksOnBox;
        int nResult;
    } cases[] = {{"ticked", 1, 1}, {"left clear", 0, 0}, {"ticked and cleared again", 2, 0}};
    for (const auto &c : cases) {
        // The OK of the previous round recorded an answer, which would break the check that
        // nothing is recorded while the prompt is open.
        ASSERT_EQ(m_autoMode.SetAbsent(), 0u);
        // RunAutoModePrompt does not return until the dialog is closed, so it needs its own thread
        // while this one plays the user.
        PromptThread prompt(RunAutoModePrompt);
        HWND hDlg = prompt.WaitForPrompt();
        ASSERT_NE(hDlg, nullptr) << c.pszName << ": no prompt";
        // Nothing is recorded while the question is open.
        EXPECT_FALSE(IsAutoModeSet()) << c.pszName;
        for (int i = 0; i < c.nClicksOnBox; ++i)
            prompttest::Click(hDlg, IDC_AUTOMODE_CHECK);
        EXPECT_EQ(prompttest::IsTicked(hDlg), c.nResult == 1) << c.pszName;
        prompttest::Click(hDlg, IDC_AUTOMODE_OK);
        // The prompt's results are 1, 0 and -1, so -2 can match none of them if Join never fills
        // it in.
        int nResult = -2;
        ASSERT_TRUE(prompt.Join(&nResult)) << c.pszName << ": OK did not close the prompt";
        EXPECT_EQ(nResult, c.nResult) << c.pszName;
        EXPECT_FALSE(IsWindow(hDlg)) << c.pszName;
        ExpectAnswerRecorded(c.pszName);
    }
}

TEST_F(PromptDialog, EscapeAndTheCloseBoxLeaveItOpen)
{
    ASSERT_NE(m_library.Get(), nullptr);
    enum class Way
    {
        EscapeKey,
        CancelCommand,
        CloseBox,
        CloseMessage
    };
    struct
    {
        const char *pszName;
        Way way;
    } cases[] = {{"Escape key", Way::EscapeKey},
                 {"IDCANCEL command", Way::CancelCommand},
                 {"close box", Way::CloseBox},
                 {"WM_CLOSE", Way::CloseMessage}};
    for (const auto &c : cases) {
        ASSERT_EQ(m_autoMode.SetAbsent(), 0u);
        PromptThread prompt(RunAutoModePrompt);
        HWND hDlg = prompt.WaitForPrompt();
        ASSERT_NE(hDlg, nullptr) << c.pszName << ": no prompt";
        switch (c.way) {
        case Way::EscapeKey: {
            // A key press goes to the control with the focus, where the
            // dialog manager's loop picks it up.
            GUITHREADINFO info = {};
            info.cbSize = sizeof(info);
            // Without a focused control the key goes to the dialog itself. The focus must be asked
            // for by thread id, because GetFocus sees only the calling thread's windows.
            HWND hTarget = GetGUIThreadInfo(prompt.Id(), &info) && info.hwndFocus ? info.hwndFocus : hDlg;
            EXPECT_TRUE(IsChild(hDlg, hTarget) || hTarget == hDlg) << c.pszName;
            // The low word is a repeat count of 1 and the next byte the scan code. The key-up adds
            // the top two bits, for a key that was down and is now released.
            PostMessageA(hTarget, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
            PostMessageA(hTarget, WM_KEYUP, VK_ESCAPE, 0xC0010001);
            break;
        }
        case Way::CancelCommand:
            // Posted rather than sent, like the other ways here, so it lies in the queue ahead of
            // the check-box messages that follow.
            PostMessageA(hDlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            break;
        case Way::CloseBox:
            PostMessageA(hDlg, WM_SYSCOMMAND, SC_CLOSE, 0);
            break;
        case Way::CloseMessage:
            // The default dialog procedure answers WM_CLOSE by posting IDCANCEL, a second message
            // behind the first. One pass through the queue could miss it, hence the two rounds of
            // SetTickThroughQueue.
            PostMessageA(hDlg, WM_CLOSE, 0, 0);
            break;
        }
        // Once the dialog has worked through all of that it must still be up.
        ASSERT_TRUE(prompttest::SetTickThroughQueue(hDlg, true)) << c.pszName << ": the prompt closed";
        EXPECT_TRUE(IsWindowVisible(hDlg)) << c.pszName;
        int nResult = -2;
        // A zero time-out only polls: false means that the prompt's thread is still running.
        EXPECT_FALSE(prompt.Join(&nResult, 0)) << c.pszName;
        EXPECT_FALSE(IsAutoModeSet()) << c.pszName;

        prompttest::Click(hDlg, IDC_AUTOMODE_OK);
        ASSERT_TRUE(prompt.Join(&nResult)) << c.pszName;
        // The result is 1 because SetTickThroughQueue left the box ticked, not because of the
        // attempt to close.
        EXPECT_EQ(nResult, 1) << c.pszName;
        ExpectAnswerRecorded(c.pszName);
    }
}

// A prompt that could not be shown asked the user nothing: it is not a tick
// and not an answer, so AutoMode stays as it was and the next alert asks.
TEST(PromptNotShown, ReturnsMinusOneAndRecordsNothing)
{
    struct
    {
        const char *pszName;
        const char *pszLibrary;
    } cases[] = {{"no resource library", nullptr}, {"library without template 112", "Hullpack.dll"}};
    AutoModeState autoMode;
    const DWORD dwZero = 0;
    for (const auto &c : cases) {
        ResourceLibraryScope library(c.pszLibrary);
        // With a null name Get is null by design, so only a named library can be checked for
        // loading.
        if (c.pszLibrary) {
            ASSERT_NE(library.Get(), nullptr) << c.pszName;
        }
        // Starts once with no value and once with a protected 0. Both read as unanswered, but the
        // stored 0 would also reveal a prompt that deletes or rewrites an existing value.
        for (bool bStoredZero : {false, true}) {
            if (bStoredZero)
                ASSERT_EQ(autoMode.SetProtected(REG_DWORD, &dwZero, sizeof(dwZero)), 0u);
            else
                ASSERT_EQ(autoMode.SetAbsent(), 0u);
            DWORD dwTypeBefore = 0;
            std::vector<BYTE> before;
            // False for the absent start, where the read after the prompt must fail too.
            const bool bExistedBefore = autoMode.ReadRaw(&dwTypeBefore, &before);

            PromptThread prompt(RunAutoModePrompt);
            int nResult = -2;
            // A prompt that did appear would keep the thread running until Join times out; the
            // PromptThread destructor then closes it with OK.
            ASSERT_TRUE(prompt.Join(&nResult)) << c.pszName << ": a prompt was shown";
            EXPECT_EQ(nResult, -1) << c.pszName;

            DWORD dwTypeAfter = 0;
            std::vector<BYTE> after;
            EXPECT_EQ(autoMode.ReadRaw(&dwTypeAfter, &after), bExistedBefore) << c.pszName;
            EXPECT_EQ(after, before) << c.pszName << ": AutoMode was written";
            EXPECT_FALSE(IsAutoModeSet()) << c.pszName;
        }
    }
}

} // namespace
