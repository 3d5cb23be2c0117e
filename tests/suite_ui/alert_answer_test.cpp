// How the real slide alert answers: each button delivers its command to the
// callback on the showing thread, with nothing of the library left by then;
// a refused answer keeps the question open; closing is not an answer; a
// loop ended by someone else and the library freed leaves nothing behind.
#include "ui_test_support.h"

#include <tlhelp32.h>

#include <gtest/gtest.h>

namespace {

using namespace uitest;

// Threads of this process now.
int ProcessThreads()
{
    const ravelgate::ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot)
        return -1;
    int nThreads = 0;
    THREADENTRY32 entry = {};
    // Thread32First fails unless the structure's size is filled in beforehand.
    entry.dwSize = sizeof entry;
    // A thread snapshot covers the whole system whatever process is asked for, so the owner is
    // compared for each entry.
    for (BOOL bMore = Thread32First(snapshot.Get(), &entry); bMore; bMore = Thread32Next(snapshot.Get(), &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId())
            ++nThreads;
    return nThreads;
}

class SlideAlertAnswerTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_images.Valid()); }

    // After the thread has ended: no window, timer or code of the library left.
    static void ExpectNothingLeft(const AlertThread &thread, HWND hWnd, const char *pszCase)
    {
        // Valid only after Join: the values read from the thread describe what it found once its
        // loop had ended and the library had been freed.
        EXPECT_FALSE(IsWindow(hWnd)) << pszCase;
        EXPECT_FALSE(thread.FirstWindowOutlivedLoop()) << pszCase;
        EXPECT_FALSE(thread.WindowClassOutlivedLibrary()) << pszCase;
        EXPECT_EQ(thread.WindowsAfterLoop(), 0) << pszCase;
        EXPECT_EQ(thread.TimerMessagesAfterLoop(), 0) << pszCase;
        EXPECT_TRUE(thread.LibraryUnloaded()) << pszCase;
    }

    // The images the alerts are built from; it lives as long as the test, and so outlasts the
    // alert threads declared in the test bodies.
    TestImages m_images;
};

TEST_F(SlideAlertAnswerTest, EachButtonDeliversItsCommandOnTheShowingThread)
{
    struct
    {
        const char *pszName;
        int nButton;
        bool bMouse;
        // Handed to the alert and expected back in the callback. The cases include zero, a
        // negative and larger numbers, so a value that is dropped, cut short or loses its sign is
        // noticed.
        LONG nCallerValue;
    } cases[] = {
        {"first by BM_CLICK", 0, false, 0},  {"second by BM_CLICK", 1, false, 0x5EED},
        {"third by BM_CLICK", 2, false, -3}, {"first by the mouse", 0, true, 0},
        {"third by the mouse", 2, true, 77},
    };
    // Counted before the first alert thread starts. Every case must return to this number after
    // its Join, so a thread left by one case also fails those after it.
    const int nThreadsBefore = ProcessThreads();
    ASSERT_GT(nThreadsBefore, 0);
    for (const auto &c : cases) {
        AlertValues values = AlertValues::Standard(m_images);
        values.nCallerValue = c.nCallerValue;
        AlertThread thread(values);
        ASSERT_TRUE(thread.Start()) << c.pszName;
        ASSERT_EQ(thread.ShowResult(), 0) << c.pszName;
        HWND hWnd = thread.WaitForWindow();
        ASSERT_NE(hWnd, nullptr) << c.pszName;
        // The alert slides into place, and a mouse click needs a button that has stopped moving.
        ASSERT_TRUE(WaitUntilSettled(hWnd)) << c.pszName;
        const AlertView view = Inspect(hWnd);
        // Fatal, because the cases index this list up to button 2.
        ASSERT_EQ(view.buttons.size(), 3u) << c.pszName;

        HWND hButton = view.buttons[c.nButton].hWnd;
        // Both ways of clicking must lead to the same answer: a button message sent to the
        // control, and mouse input at its position.
        ASSERT_TRUE(c.bMouse ? MouseClick(hButton) : ClickButton(hButton)) << c.pszName;
        ASSERT_TRUE(thread.Join()) << c.pszName << ": the answer never ended the loop";

        const std::vector<CallbackCall> calls = thread.Calls();
        ASSERT_EQ(calls.size(), 1u) << c.pszName;
        // The command of the clicked button appears twice, as the callback's code and as the
        // loop's quit code checked below.
        EXPECT_EQ(calls[0].nCode, values.buttons[c.nButton].nCommand) << c.pszName;
        EXPECT_EQ(calls[0].nValue, c.nCallerValue) << c.pszName << ": the caller's value came back changed";
        EXPECT_EQ(calls[0].dwThread, thread.ThreadId()) << c.pszName << ": called on another thread";
        EXPECT_FALSE(calls[0].bAlertWindowAlive) << c.pszName << ": window still up during the callback";
        EXPECT_EQ(thread.QuitCode(), values.buttons[c.nButton].nCommand) << c.pszName;
        ExpectNothingLeft(thread, hWnd, c.pszName);
        EXPECT_EQ(ProcessThreads(), nThreadsBefore) << c.pszName << ": a thread was left running";
    }
}

TEST_F(SlideAlertAnswerTest, RefusedAnswerKeepsTheAlertUpInPlace)
{
    AlertValues values = AlertValues::Standard(m_images);
    values.buttons[0].nCommand = 1004; // the module's callback refuses it
    AlertThread thread(values);
    ASSERT_TRUE(thread.Start());
    HWND hFirst = thread.WaitForWindow();
    ASSERT_NE(hFirst, nullptr);
    ASSERT_TRUE(WaitUntilSettled(hFirst));
    const AlertView before = Inspect(hFirst);
    ASSERT_EQ(before.buttons.size(), 3u);

    ASSERT_TRUE(ClickButton(before.buttons[0].hWnd));
    const DWORD tStart = GetTickCount();
    // The loop does not end after a refusal, so Join cannot be used to wait for the callback. This
    // polls for up to 5 seconds; the unsigned subtraction stays right when the tick count wraps.
    while (thread.Calls().empty() && GetTickCount() - tStart < 5000)
        Sleep(10);
    ASSERT_EQ(thread.Calls().size(), 1u);
    EXPECT_EQ(thread.Calls()[0].nCode, 1004);

    // Back at once where it stood, with the same content.
    HWND hAgain = thread.WaitForWindow();
    ASSERT_NE(hAgain, nullptr) << "the refused alert disappeared";
    const AlertView after = Inspect(hAgain);
    // Compared without waiting for the window to settle: an alert that slid in a second time would
    // be caught away from its old place.
    EXPECT_TRUE(EqualRect(&after.rc, &before.rc));
    ASSERT_EQ(after.texts.size(), before.texts.size());
    for (size_t i = 0; i < after.texts.size(); ++i)
        EXPECT_EQ(after.texts[i].text, before.texts[i].text) << "text " << i;
    ASSERT_EQ(after.buttons.size(), 3u);
    for (size_t i = 0; i < after.buttons.size(); ++i)
        EXPECT_EQ(after.buttons[i].text, before.buttons[i].text) << "button " << i;

    // The third button's command, 1003, is one the callback accepts, so this click ends the loop.
    ASSERT_TRUE(ClickButton(after.buttons[2].hWnd));
    ASSERT_TRUE(thread.Join());
    const std::vector<CallbackCall> calls = thread.Calls();
    // The refused call stays in the list as the first entry, which makes the accepted answer
    // calls[1].
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].nCode, 1003);
    EXPECT_EQ(thread.QuitCode(), 1003);
    ExpectNothingLeft(thread, hAgain, "after the accepted answer");
}

TEST_F(SlideAlertAnswerTest, ClosingIsNoAnswerAndASecondClickIsIgnored)
{
    AlertThread thread(AlertValues::Standard(m_images));
    ASSERT_TRUE(thread.Start());
    HWND hWnd = thread.WaitForWindow();
    ASSERT_NE(hWnd, nullptr);
    ASSERT_TRUE(WaitUntilSettled(hWnd));

    DWORD_PTR nResult = 0;
    // The window belongs to another thread, so the send waits for that thread; the 5 second limit
    // turns a hung alert into a failure instead of a stuck test.
    ASSERT_TRUE(SendMessageTimeoutA(hWnd, WM_CLOSE, 0, 0, SMTO_NORMAL, 5000, &nResult));
    // Leaves time for a close that is carried out after the message has returned.
    Sleep(100);
    EXPECT_TRUE(IsWindow(hWnd) && IsWindowVisible(hWnd)) << "WM_CLOSE took the alert away";
    EXPECT_TRUE(thread.Calls().empty());

    // Two clicks queued before the thread has handled the first: one answer.
    const AlertView view = Inspect(hWnd);
    ASSERT_EQ(view.buttons.size(), 3u);
    // Posted, not sent, so the second click can be queued without waiting for the first. They go
    // to different buttons, so the code tells which one counted: 1002 for the first click, 1003
    // for the second.
    ASSERT_TRUE(PostMessageA(view.buttons[1].hWnd, BM_CLICK, 0, 0));
    ASSERT_TRUE(PostMessageA(view.buttons[2].hWnd, BM_CLICK, 0, 0));
    ASSERT_TRUE(thread.Join());
    const std::vector<CallbackCall> calls = thread.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].nCode, 1002);
    ExpectNothingLeft(thread, hWnd, "after one answer");
}

// The module's loop can end on someone else's WM_QUIT; it then frees the
// library with the alert still up, sliding or standing.
TEST_F(SlideAlertAnswerTest, LibraryFreedWithTheAlertUpLeavesNothingBehind)
{
    struct
    {
        const char *pszName;
        bool bSettled;
    } cases[] = {{"while sliding", false}, {"standing", true}};
    for (const auto &c : cases) {
        AlertThread thread(AlertValues::Standard(m_images));
        ASSERT_TRUE(thread.Start()) << c.pszName;
        HWND hWnd = thread.WaitForWindow();
        ASSERT_NE(hWnd, nullptr) << c.pszName;
        // The sliding case goes on as soon as the window is there, so the quit arrives while the
        // alert may still be moving and its timer running.
        if (c.bSettled) {
            ASSERT_TRUE(WaitUntilSettled(hWnd)) << c.pszName;
        }
        // No button is clicked in this test, so a quit code of 999 together with an empty call
        // list shows that the loop ended through this message and that freeing the library did not
        // count as an answer.
        thread.PostQuit(999);
        ASSERT_TRUE(thread.Join()) << c.pszName;
        EXPECT_EQ(thread.QuitCode(), 999) << c.pszName;
        EXPECT_TRUE(thread.Calls().empty()) << c.pszName;
        // The same checks as after a normal answer, though here the alert was still up when the
        // loop ended.
        ExpectNothingLeft(thread, hWnd, c.pszName);
    }
}

} // namespace
