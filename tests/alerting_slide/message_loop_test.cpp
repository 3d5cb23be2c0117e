// The message loop, its quit callback and the resource-string formatter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <ravelgate/ravelgate.h>

#include "alerting/message_loop.h"
#include "resources/resource_ids.h"
#include "slide_test_support.h"

using namespace ravelgate;

namespace {

// Takes a WM_QUIT waiting in the thread's queue; -1 when there is none.
LONG TakeQuitCode()
{
    MSG msg;
    if (PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
        return static_cast<LONG>(msg.wParam);
    return -1;
}

struct QuitCase
{
    LONG nCode;
    // Expected return value of the callback; 1 also means that a WM_QUIT carrying nCode must be
    // waiting afterwards.
    LONG nAccepted;
};

class AlertQuitCallbackCodes : public testing::TestWithParam<QuitCase>
{
};

TEST_P(AlertQuitCallbackCodes, PostsQuitOnlyForTheThreeAnswers)
{
    // A WM_QUIT left on this thread by an earlier test would be mistaken for one posted by the
    // callback.
    TakeQuitCode();
    EXPECT_EQ(AlertQuitCallback(GetParam().nCode, 77), GetParam().nAccepted);
    // AlertStop must give 1 and a quit with AlertStop; 1000 must give 0 and no quit at all, hence
    // -1.
    EXPECT_EQ(TakeQuitCode(), GetParam().nAccepted ? GetParam().nCode : -1);
}

INSTANTIATE_TEST_SUITE_P(Codes, AlertQuitCallbackCodes,
                         testing::Values(QuitCase{1000, 0}, QuitCase{AlertStop, 1}, QuitCase{AlertDetails, 1},
                                         QuitCase{AlertAllow, 1}, QuitCase{AlertNoAnswer, 0}, QuitCase{0, 0},
                                         QuitCase{-1, 0}, QuitCase{-1001, 0}));

// A timer that offers the loop one code per tick, as a UI library would.
const LONG g_anOffered[] = {1000, AlertNoAnswer, AlertDetails};
// Counts the ticks and doubles as the index of the next code, so it must be 0 before the timer
// starts.
int g_nOffered = 0;
LONG g_anAccepted[3] = {};
int g_nDispatched = 0;

void CALLBACK OfferNextCode(HWND, UINT, UINT_PTR nTimer, DWORD)
{
    const int n = g_nOffered++;
    // The third tick (n == 2) stops the timer before offering the last code, so no tick can index
    // past the three entries.
    if (n == 2)
        KillTimer(nullptr, nTimer);
    g_anAccepted[n] = AlertQuitCallback(g_anOffered[n], 0);
}

LRESULT CALLBACK CountingProc(HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM lParam)
{
    // Everything else must reach DefWindowProcA, or creating the window would fail.
    if (nMessage == WM_APP)
        ++g_nDispatched;
    return DefWindowProcA(hWnd, nMessage, wParam, lParam);
}

TEST(RunMessageLoop, RefusedCodesKeepItRunningUntilAnAnswer)
{
    TakeQuitCode();
    g_nOffered = 0;
    // Without a window SetTimer ignores the requested id 0 and makes up its own; OfferNextCode
    // receives that id and needs it for KillTimer.
    ASSERT_NE(SetTimer(nullptr, 0, 10, OfferNextCode), 0u);
    EXPECT_EQ(RunMessageLoop(), AlertDetails);
    EXPECT_EQ(g_nOffered, 3);
    EXPECT_EQ(g_anAccepted[0], 0);
    EXPECT_EQ(g_anAccepted[1], 0);
    EXPECT_EQ(g_anAccepted[2], 1);
}

TEST(RunMessageLoop, DispatchesTheThreadsWindowsUntilQuit)
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = CountingProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "SlideTestCounting";
    // The result is not checked: if the tests are repeated in one process the class already
    // exists, and CreateWindowA still finds it.
    RegisterClassA(&wc);
    HWND hWnd = CreateWindowA("SlideTestCounting", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(hWnd, nullptr);

    g_nDispatched = 0;
    PostMessageA(hWnd, WM_APP, 0, 0);
    PostMessageA(hWnd, WM_APP, 0, 0);
    // Queued after both WM_APP messages and before the loop starts, so the loop must dispatch the
    // two before it sees the quit.
    AlertQuitCallback(AlertAllow, 0);
    EXPECT_EQ(RunMessageLoop(), AlertAllow);
    EXPECT_EQ(g_nDispatched, 2);
    DestroyWindow(hWnd);
}

TEST(RunMessageLoop, ReturnsAQuitCodeOutsideTheAnswersAsItIs)
{
    // Posted directly, bypassing the callback that would have refused this code; the loop itself
    // filters nothing.
    PostQuitMessage(1005);
    EXPECT_EQ(RunMessageLoop(), 1005);
}

TEST(FormatResourceMessage, FormatsATextWithTheVariableArguments)
{
    char szOut[64];
    // "!d!" marks an integer insert, a bare %2 a string, so the argument types must follow that
    // order. The result counts 17 characters, without the terminating zero.
    EXPECT_EQ(FormatResourceMessage(nullptr, szOut, sizeof szOut, "%1!d! of %2 in %3!d!s", 12, "mail", -3),
              std::strlen("12 of mail in -3s"));
    EXPECT_STREQ(szOut, "12 of mail in -3s");

    // Inserts are not formatted again, and line breaks stay.
    EXPECT_GT(FormatResourceMessage(nullptr, szOut, sizeof szOut, "a\r\n%1", "100%2 \\x"), 0u);
    EXPECT_STREQ(szOut, "a\r\n100%2 \\x");
}

TEST(FormatResourceMessage, TextThatDoesNotFitStaysEmpty)
{
    char szOut[8];
    std::memset(szOut, 'x', sizeof szOut);
    // The text needs 19 bytes with its zero and the buffer has 8. The 'x' filling shows that the
    // call itself wrote the empty string.
    EXPECT_EQ(FormatResourceMessage(nullptr, szOut, sizeof szOut, "%1", "a much longer text"), 0u);
    EXPECT_STREQ(szOut, "");
}

TEST(FormatResourceMessage, LoadsStringsOfTheResourceLibrary)
{
    slidetest::ModuleGlobalsScope globals;
    ASSERT_NE(globals.Resources(), nullptr) << "bin\\Ravelpack.dll is missing";
    const std::string sCaption = slidetest::LoadText(globals.Resources(), IDS_CAPTION_SIMILAR);
    ASSERT_FALSE(sCaption.empty());

    char szOut[512];
    EXPECT_EQ(FormatResourceMessage(globals.Resources(), szOut, sizeof szOut, MAKEINTRESOURCEA(IDS_CAPTION_SIMILAR)),
              sCaption.size());
    EXPECT_EQ(std::string(szOut), sCaption);

    EXPECT_GT(
        FormatResourceMessage(globals.Resources(), szOut, sizeof szOut, MAKEINTRESOURCEA(IDS_CAPTION_RECIPIENTS), 4321),
        0u);
    // Looks only for the digits, so the wording around the number may change.
    EXPECT_NE(std::string(szOut).find("4321"), std::string::npos) << szOut;
}

TEST(FormatResourceMessage, MissingStringOrLibraryGivesAnEmptyText)
{
    slidetest::ModuleGlobalsScope globals;
    char szOut[64];
    std::memset(szOut, 'x', sizeof szOut);
    EXPECT_EQ(FormatResourceMessage(globals.Resources(), szOut, sizeof szOut, MAKEINTRESOURCEA(999)), 0u);
    EXPECT_STREQ(szOut, "");

    // No resource library: nothing is read from the executable's own table.
    std::memset(szOut, 'x', sizeof szOut);
    EXPECT_EQ(FormatResourceMessage(nullptr, szOut, sizeof szOut, MAKEINTRESOURCEA(IDS_CAPTION_SIMILAR)), 0u);
    EXPECT_STREQ(szOut, "");
}

} // namespace
