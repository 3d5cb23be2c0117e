// What the real slide alert shows and where: its texts and buttons read
// back through Win32, its fonts, its place in the work area's corner, the
// slide, a height that follows the texts, and the images on screen.
#include "ui_test_support.h"

#include "suite/ui_library/alert_layout.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace uitest;

// Each test builds AlertValues from m_images, runs the real alert on an AlertThread, waits for its
// window, reads the controls back with Inspect and ends through Dismiss. As a fixture member,
// m_images outlives each thread that a test body creates, so its bitmap and icons last as long as
// an alert may draw them.
class SlideAlertDisplayTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no alert is built from
    // missing images.
    void SetUp() override { ASSERT_TRUE(m_images.Valid()); }

    // Answers with the last button so that the thread ends.
    static void Dismiss(AlertThread &thread, HWND hWnd)
    {
        AlertView view = Inspect(hWnd);
        // back() on an empty vector is undefined, so this check has to be fatal. It leaves only
        // Dismiss: the calling test goes on with its next statement.
        ASSERT_FALSE(view.buttons.empty());
        EXPECT_TRUE(ClickButton(view.buttons.back().hWnd));
        // Waiting for the thread lets the caller check afterwards what the alert leaves behind, as
        // the font test does.
        EXPECT_TRUE(thread.Join());
    }

    TestImages m_images;
};

// Copies the font's description out of the control's thread, for comparing face, height and
// weight. The result stays all zero when no font handle comes back.
LOGFONTA FontOf(HWND hControl)
{
    LOGFONTA font = {};
    DWORD_PTR hFont = 0;
    // The control belongs to the alert's thread. A plain SendMessage would hang the test if that
    // thread stopped answering; this one gives up after 5000 ms and leaves hFont at 0.
    SendMessageTimeoutA(hControl, WM_GETFONT, 0, 0, SMTO_NORMAL, 5000, &hFont);
    // WM_GETFONT answers 0 for a control that uses the system font, and a timeout leaves 0 too.
    // The empty face name then fails the caller's comparison.
    if (hFont)
        GetObjectA(reinterpret_cast<HFONT>(hFont), sizeof font, &font);
    return font;
}

// Returns the control's own handle, not a copy, so a test can ask later whether that GDI object
// still exists. The caller must not delete it.
HFONT FontHandleOf(HWND hControl)
{
    DWORD_PTR hFont = 0;
    SendMessageTimeoutA(hControl, WM_GETFONT, 0, 0, SMTO_NORMAL, 5000, &hFont);
    return reinterpret_cast<HFONT>(hFont);
}

int Height(const RECT &rc)
{
    return rc.bottom - rc.top;
}

TEST_F(SlideAlertDisplayTest, ShowsItsOwnCopyOfTheDescriptorsTextsInOrder)
{
    // The thread overwrites the descriptor, its texts and its buttons as
    // soon as ShowAlertWindow returns.
    const AlertValues values = AlertValues::Standard(m_images);
    AlertThread thread(values);
    ASSERT_TRUE(thread.Start());
    ASSERT_EQ(thread.InitResult(), 0);
    ASSERT_EQ(thread.ShowResult(), 0);
    HWND hWnd = thread.WaitForWindow();
    ASSERT_NE(hWnd, nullptr);
    // Waits until the window has stopped sliding before its controls are read and checked for
    // visibility.
    ASSERT_TRUE(WaitUntilSettled(hWnd));

    const AlertView view = Inspect(hWnd);
    EXPECT_EQ(WindowText(hWnd), values.title) << "the window is named by its title";
    // The size check is fatal because the lines below index 0 to 2. This order, title, message,
    // second text, is the one the other tests in this file rely on when they pick a control by
    // index.
    ASSERT_EQ(view.texts.size(), 3u);
    EXPECT_EQ(view.texts[0].text, values.title);
    EXPECT_EQ(view.texts[1].text, values.message);
    EXPECT_EQ(view.texts[2].text, values.secondText);
    ASSERT_EQ(view.buttons.size(), values.buttons.size());
    for (size_t i = 0; i < values.buttons.size(); ++i)
        EXPECT_EQ(view.buttons[i].text, values.buttons[i].text) << "button " << i;
    // IsWindowVisible is true only when the parent windows are visible as well, so this also
    // covers the alert window itself.
    for (const ControlView &control : view.texts)
        EXPECT_TRUE(IsWindowVisible(control.hWnd)) << control.text;

    Dismiss(thread, hWnd);
}

TEST_F(SlideAlertDisplayTest, TextsUseTheSystemMessageFontTheTitleBoldAndBothGoAfterwards)
{
    NONCLIENTMETRICSA metrics = {};
    // The call uses cbSize to tell which version of the structure it gets, so it must be set
    // first.
    metrics.cbSize = sizeof metrics;
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0));

    AlertThread thread(AlertValues::Standard(m_images));
    ASSERT_TRUE(thread.Start());
    HWND hWnd = thread.WaitForWindow();
    ASSERT_NE(hWnd, nullptr);
    // The slide may still be running here. Only fonts are read, and they do not depend on the
    // window's position.
    const AlertView view = Inspect(hWnd);
    ASSERT_EQ(view.texts.size(), 3u);
    ASSERT_FALSE(view.buttons.empty());

    const LOGFONTA title = FontOf(view.texts[0].hWnd);
    const LOGFONTA message = FontOf(view.texts[1].hWnd);
    const LOGFONTA button = FontOf(view.buttons[0].hWnd);
    // Face and height must match the message font in all three controls. The weight is checked
    // apart, since the title is meant to differ there.
    for (const LOGFONTA *pFont : {&title, &message, &button}) {
        EXPECT_STREQ(pFont->lfFaceName, metrics.lfMessageFont.lfFaceName);
        EXPECT_EQ(pFont->lfHeight, metrics.lfMessageFont.lfHeight);
    }
    // At least FW_BOLD, not equal to it, so a title heavier than 700 passes too.
    EXPECT_GE(title.lfWeight, FW_BOLD);
    EXPECT_EQ(message.lfWeight, metrics.lfMessageFont.lfWeight);

    // The handles must be fetched while the controls exist; after Dismiss there is no window left
    // to ask.
    const HFONT hTitle = FontHandleOf(view.texts[0].hWnd);
    const HFONT hText = FontHandleOf(view.texts[1].hWnd);
    // Proves that the handles name live fonts now. Without this, the 0 expected after Dismiss
    // could also come from a handle that was never valid.
    ASSERT_EQ(GetObjectType(hTitle), static_cast<DWORD>(OBJ_FONT));
    ASSERT_EQ(GetObjectType(hText), static_cast<DWORD>(OBJ_FONT));
    Dismiss(thread, hWnd);
    EXPECT_EQ(GetObjectType(hTitle), 0u) << "title font left behind";
    EXPECT_EQ(GetObjectType(hText), 0u) << "text font left behind";
}

TEST_F(SlideAlertDisplayTest, StandsTopmostInTheWorkAreasCornerWithoutTakingTheFocus)
{
    const RECT rcWork = WorkArea();
    const int cxWork = rcWork.right - rcWork.left;
    // Keeps the 220 and 300 cases narrower than the work area, so that they are not cut to cxWork
    // and really test an unchanged width.
    ASSERT_GT(cxWork, 400);

    // A window of the test that has the focus, as the user's mail program would.
    HWND hUser = CreateWindowExA(0, "STATIC", "user's window", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200, 100,
                                 nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(hUser, nullptr);
    // The later comparison with hUser needs this window in the foreground before the first alert
    // appears.
    SetForegroundWindow(hUser);
    SetActiveWindow(hUser);

    // nWidth is what the descriptor asks for, cxExpected what the window gets. Widths between the
    // minimum and the work area pass unchanged, as 300 does; -5 is raised to kMinAlertWidth and
    // 100000 is cut to cxWork.
    struct
    {
        LONG nWidth;
        int cxExpected;
    } cases[] = {
        {220, 220},
        {300, 300},
        {40, tessaran::kMinAlertWidth}, // too narrow to lay out
        {-5, tessaran::kMinAlertWidth},
        {100000, cxWork}, // wider than the screen
    };
    for (const auto &c : cases) {
        AlertValues values = AlertValues::Standard(m_images);
        values.nWidth = c.nWidth;
        AlertThread thread(values);
        ASSERT_TRUE(thread.Start());
        HWND hWnd = thread.WaitForWindow();
        ASSERT_NE(hWnd, nullptr) << "width " << c.nWidth;
        ASSERT_TRUE(WaitUntilSettled(hWnd)) << "width " << c.nWidth;

        const AlertView view = Inspect(hWnd);
        EXPECT_EQ(view.rc.right - view.rc.left, c.cxExpected) << "width " << c.nWidth;
        // The right and bottom edges are fixed to the work area, so a different width moves only
        // the left edge: 300 wide means left is rcWork.right - 300.
        EXPECT_EQ(view.rc.right, rcWork.right) << "width " << c.nWidth;
        EXPECT_EQ(view.rc.bottom, rcWork.bottom) << "width " << c.nWidth;
        EXPECT_GE(view.rc.top, rcWork.top) << "width " << c.nWidth;
        EXPECT_TRUE(view.nExStyle & WS_EX_TOPMOST);
        EXPECT_TRUE(view.nExStyle & WS_EX_TOOLWINDOW) << "a tool window has no taskbar button";
        EXPECT_FALSE(view.nExStyle & WS_EX_APPWINDOW);
        EXPECT_TRUE(view.nStyle & WS_POPUP);
        // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME. Comparing with the whole mask rejects
        // a title bar but still allows a plain border.
        EXPECT_FALSE((view.nStyle & WS_CAPTION) == WS_CAPTION);
        EXPECT_NE(GetForegroundWindow(), hWnd) << "the alert took the focus";
        // Stricter than the line before: the foreground must still be the user's window, not
        // merely some window other than the alert.
        EXPECT_EQ(GetForegroundWindow(), hUser) << "width " << c.nWidth;
        // Every control within the window.
        for (const auto *pList : {&view.texts, &view.buttons})
            for (const ControlView &control : *pList) {
                // Control and window rectangles are both in screen coordinates, so they compare
                // without conversion.
                EXPECT_GE(control.rc.left, view.rc.left) << control.text;
                EXPECT_LE(control.rc.right, view.rc.right) << control.text;
                EXPECT_GE(control.rc.top, view.rc.top) << control.text;
                EXPECT_LE(control.rc.bottom, view.rc.bottom) << control.text;
            }
        // Each width needs its own alert, and a process shows one at a time, so this one must be
        // gone before the next turn of the loop.
        Dismiss(thread, hWnd);
    }
    DestroyWindow(hUser);
}

TEST_F(SlideAlertDisplayTest, SlidesUpOutOfTheWorkAreasBottomEdge)
{
    const RECT rcWork = WorkArea();
    AlertThread thread(AlertValues::Standard(m_images));
    ASSERT_TRUE(thread.Start());
    HWND hWnd = thread.WaitForWindow();
    ASSERT_NE(hWnd, nullptr);

    // Holds the successive different positions of the window, oldest first, as polled from outside
    // while the alert's thread moves it.
    std::vector<RECT> samples;
    const DWORD tStart = GetTickCount();
    // The unsigned subtraction gives the right elapsed time even if the tick counter wraps to 0 in
    // between.
    while (GetTickCount() - tStart < 3000) {
        RECT rc;
        ASSERT_TRUE(GetWindowRect(hWnd, &rc));
        // A repeated rectangle is dropped, so polling faster than the window moves adds nothing
        // and the strict comparison of neighbours below can hold.
        if (samples.empty() || !EqualRect(&rc, &samples.back()))
            samples.push_back(rc);
        // Stops after one second once two positions were seen. A window that has not moved by then
        // is watched for the full three seconds.
        if (samples.size() > 1 && GetTickCount() - tStart > 1000)
            break; // well past the slide
        Sleep(5);
    }
    // Two samples would be only a start and an end, which a single jump also gives. A third proves
    // a position in between.
    ASSERT_GE(samples.size(), 3u) << "the alert jumped into place instead of sliding";
    const RECT &rcFinal = samples.back();
    EXPECT_LT(Height(samples.front()), Height(rcFinal)) << "first seen already complete";
    for (size_t i = 0; i < samples.size(); ++i) {
        // It rises out of the edge: never below it, never over the taskbar.
        EXPECT_EQ(samples[i].bottom, rcWork.bottom) << "sample " << i;
        EXPECT_EQ(samples[i].right, rcWork.right) << "sample " << i;
        if (i > 0) {
            // With the bottom edge fixed, a smaller top means a taller window, so each sample must
            // show more of the alert than the one before.
            EXPECT_LT(samples[i].top, samples[i - 1].top) << "sample " << i;
        }
    }
    // Guards the sampling itself: if the window moved on after the loop, rcFinal was not the end
    // position and the checks above judged only part of the slide.
    EXPECT_TRUE(WaitUntilSettled(hWnd));
    RECT rcSettled;
    GetWindowRect(hWnd, &rcSettled);
    EXPECT_TRUE(EqualRect(&rcSettled, &rcFinal)) << "still moving after the samples";
    Dismiss(thread, hWnd);
}

TEST_F(SlideAlertDisplayTest, HeightFollowsTheTextsAndStaysOnScreen)
{
    const RECT rcWork = WorkArea();
    std::string longMessage;
    for (int i = 0; i < 8; ++i)
        longMessage += "A mass-mailing worm sends itself to everyone in your address book. ";
    // 200 times 24 characters makes 4800, against 536 in longMessage. This is the one case marked
    // bCut, where the message control has to be shorter than its text.
    std::string hugeMessage;
    for (int i = 0; i < 200; ++i)
        hugeMessage += "Worms write long texts. ";
    // Without a space there is no word boundary to wrap at, which puts the width check below to
    // the test.
    const std::string unbroken(300, 'W'); // a subject without a single space

    struct
    {
        const char *pszName;
        std::string message;
        bool bPicture;
        bool bCut; // longer than the screen holds
    } cases[] = {
        {"short", "Short.", true, false},
        {"long", longMessage, true, false},
        {"long without picture", longMessage, false, false},
        {"unbroken word", unbroken, true, false},
        {"huge", hugeMessage, true, true},
    };
    // Both are filled from cases with a picture, so the final comparison shows the effect of the
    // message alone.
    int cyShort = 0;
    int cyLong = 0;
    for (const auto &c : cases) {
        AlertValues values = AlertValues::Standard(m_images);
        values.message = c.message;
        if (!c.bPicture)
            values.hPicture = nullptr;
        AlertThread thread(values);
        ASSERT_TRUE(thread.Start());
        HWND hWnd = thread.WaitForWindow();
        ASSERT_NE(hWnd, nullptr) << c.pszName;
        ASSERT_TRUE(WaitUntilSettled(hWnd)) << c.pszName;
        const AlertView view = Inspect(hWnd);
        ASSERT_EQ(view.texts.size(), 3u) << c.pszName;
        ASSERT_EQ(view.buttons.size(), 3u) << c.pszName;

        // Each text control is as tall as its text wrapped to its width.
        HDC hdc = GetDC(nullptr);
        // Measures each text again on a screen DC, with the control's own font and width and the
        // format constant from alert_layout.h, and compares the result with the height the control
        // got.
        for (size_t i = 0; i < view.texts.size(); ++i) {
            const ControlView &control = view.texts[i];
            HGDIOBJ hOld = SelectObject(hdc, FontHandleOf(control.hWnd));
            // DT_CALCRECT draws nothing. It extends bottom to the wrapped height, which is the
            // height itself because top is 0, and widens right if a word does not fit the given
            // width.
            RECT rc = {0, 0, control.rc.right - control.rc.left, 0};
            DrawTextA(hdc, control.text.c_str(), -1, &rc, tessaran::kAlertTextFormat | DT_CALCRECT);
            // The alert deletes its fonts when it closes, and a font should not be deleted while a
            // DC still has it selected.
            SelectObject(hdc, hOld);
            // Index 1 is the message. Even in the huge case the title and the second text must
            // keep their full height.
            if (c.bCut && i == 1) {
                EXPECT_LT(Height(control.rc), rc.bottom) << c.pszName << ": the huge message was not cut";
            } else
                EXPECT_EQ(Height(control.rc), rc.bottom) << c.pszName << ", text " << i;
            EXPECT_LE(rc.right, control.rc.right - control.rc.left) << c.pszName << ": text wider than its control";
        }
        ReleaseDC(nullptr, hdc);

        // Top to bottom without overlap: title, message, second text, buttons.
        std::vector<ControlView> column = view.texts;
        // The buttons follow the texts in one list, so the loop also checks the step from the
        // second text to the first button and from button to button. Touching edges pass, as a
        // rectangle's bottom lies just outside it.
        column.insert(column.end(), view.buttons.begin(), view.buttons.end());
        for (size_t i = 1; i < column.size(); ++i)
            EXPECT_LE(column[i - 1].rc.bottom, column[i].rc.top) << c.pszName << ", control " << i;
        EXPECT_GE(view.rc.top, rcWork.top) << c.pszName << ": taller than the work area";
        EXPECT_LE(view.buttons.back().rc.bottom, view.rc.bottom) << c.pszName;
        EXPECT_LE(view.buttons.back().rc.bottom, rcWork.bottom) << c.pszName;

        if (c.message == "Short.")
            cyShort = Height(view.rc);
        // The case without a picture has the same message, so bPicture is needed to tell the two
        // apart.
        if (c.message == longMessage && c.bPicture)
            cyLong = Height(view.rc);
        Dismiss(thread, hWnd);
    }
    EXPECT_GT(cyLong, cyShort);
}

TEST_F(SlideAlertDisplayTest, DrawsThePictureTheLargeIconAndEachButtonsIcon)
{
    AlertThread thread(AlertValues::Standard(m_images));
    ASSERT_TRUE(thread.Start());
    HWND hWnd = thread.WaitForWindow();
    ASSERT_NE(hWnd, nullptr);
    ASSERT_TRUE(WaitUntilSettled(hWnd));
    Sleep(200); // the last paint
    const AlertView view = Inspect(hWnd);
    ASSERT_EQ(view.texts.size(), 3u);
    ASSERT_EQ(view.buttons.size(), 3u);
    const int cx = view.rc.right - view.rc.left;
    // The pixels start at the window's top left corner, while Inspect gives screen coordinates.
    // Each control's rectangle is therefore moved by minus left and top before counting: with the
    // window at x 900, a button at 1000 is counted from 100.
    const std::vector<COLORREF> pixels = CaptureScreen(view.rc);
    ASSERT_FALSE(pixels.empty());
    const RECT rcAll = {0, 0, cx, Height(view.rc)};

    // The exact count shows that the picture is drawn once, unscaled and uncovered; scaling,
    // overlap or a second copy would change it.
    EXPECT_EQ(CountColour(pixels, cx, rcAll, TestImages::PictureColour),
              TestImages::PictureWidth * TestImages::PictureHeight);
    EXPECT_EQ(CountColour(pixels, cx, rcAll, TestImages::LargeIconColour), 32 * 32);
    for (int i = 0; i < 3; ++i) {
        RECT rcButton = view.buttons[i].rc;
        OffsetRect(&rcButton, -view.rc.left, -view.rc.top);
        // Counting inside each button's own rectangle also proves that the icons are not swapped.
        // Each has to show 16 * 16 = 256 pixels of its colour.
        EXPECT_EQ(CountColour(pixels, cx, rcButton, TestImages::ButtonIconColours[i]), 16 * 16) << "button " << i;
    }

    // The picture stands left of the message, the large icon left of the title.
    RECT rcMessage = view.texts[1].rc;
    OffsetRect(&rcMessage, -view.rc.left, -view.rc.top);
    // The strip covers the window's full height. As it must hold the same count as the whole
    // window, no part of the picture may lie elsewhere.
    const RECT rcLeftOfMessage = {0, 0, rcMessage.left, Height(view.rc)};
    EXPECT_EQ(CountColour(pixels, cx, rcLeftOfMessage, TestImages::PictureColour),
              TestImages::PictureWidth * TestImages::PictureHeight);
    RECT rcTitle = view.texts[0].rc;
    OffsetRect(&rcTitle, -view.rc.left, -view.rc.top);
    // The strip ends at the message's top, which was already moved to window coordinates, so the
    // icon must stand beside the title and not lower down.
    const RECT rcLeftOfTitle = {0, 0, rcTitle.left, rcMessage.top};
    EXPECT_EQ(CountColour(pixels, cx, rcLeftOfTitle, TestImages::LargeIconColour), 32 * 32);
    Dismiss(thread, hWnd);
}

} // namespace
