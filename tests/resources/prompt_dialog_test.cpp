// The automatic-mode prompt template of Ravelpack.dll, created for real (not
// shown) and inspected the way the prompt's dialog procedure uses it.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "resource_test_support.h"
#include "resources/resource_ids.h"

namespace {

using restest::ScopedWindow;

// Creates the prompt dialog hidden from its template and checks its controls, its frame and the
// room its texts need. SetUp loads the library and creates the dialog from it for each test; the
// helpers then read strings through m_library and controls through m_dialog, so they need both
// handles. The layout test depends on order: icon and text are put in first, and rectangles and
// text sizes are measured after that.
INT_PTR CALLBACK QuietDialogProc(HWND, UINT uMsg, WPARAM, LPARAM)
{
    // TRUE lets the dialog manager set the initial focus, and FALSE leaves the other messages to
    // default handling, so the tests see the template as it is.
    return uMsg == WM_INITDIALOG ? TRUE : FALSE;
}

class PromptDialog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_library.Attach(restest::LoadLikeModule("Ravelpack.dll"));
        ASSERT_TRUE(m_library) << "Ravelpack.dll did not load";
        // Modeless creation returns the window at once, so a test can inspect it without running a
        // message loop; a modal call would block until the dialog ended.
        m_dialog.Attach(
            CreateDialogParamA(m_library.Get(), MAKEINTRESOURCEA(IDD_AUTOMODE_PROMPT), nullptr, QuietDialogProc, 0));
        ASSERT_TRUE(m_dialog) << "dialog 112 could not be created, error " << GetLastError();
    }

    HWND Item(int nId) const { return GetDlgItem(m_dialog.Get(), nId); }

    std::string LoadText(UINT nId) const
    {
        // A missing string gives length 0 and so an empty result. A text longer than 1023 bytes
        // would come back cut.
        char szText[1024] = {};
        int nLength = LoadStringA(m_library.Get(), nId, szText, sizeof(szText));
        return std::string(szText, nLength > 0 ? nLength : 0);
    }

    // The control's rectangle in the dialog's client coordinates.
    RECT ItemRect(int nId) const
    {
        RECT rect = {};
        GetWindowRect(Item(nId), &rect);
        // GetWindowRect yields screen coordinates. The RECT is passed as two POINTs, top left and
        // bottom right, and both are moved into the dialog's client area.
        MapWindowPoints(HWND_DESKTOP, m_dialog.Get(), reinterpret_cast<POINT *>(&rect), 2);
        return rect;
    }

    // Size a text needs in the control's own font; wrapped to the control's
    // width unless bSingleLine.
    SIZE TextExtent(int nId, const std::string &text, bool bSingleLine) const
    {
        HWND hItem = Item(nId);
        RECT client = {};
        GetClientRect(hItem, &client);
        HDC hdc = GetDC(hItem);
        // A fresh device context holds the system font, so measuring without this step would give
        // sizes for the wrong font.
        HGDIOBJ hOld = SelectObject(hdc, reinterpret_cast<HGDIOBJ>(SendMessageA(hItem, WM_GETFONT, 0, 0)));
        // DT_CALCRECT draws nothing and only adjusts this rectangle. With word breaks the width
        // given here sets the wrapping and bottom grows to the height; on a single line right
        // becomes the text's width.
        RECT needed = {0, 0, client.right, 0};
        DrawTextA(hdc, text.c_str(), -1, &needed, DT_CALCRECT | (bSingleLine ? DT_SINGLELINE : DT_WORDBREAK));
        SelectObject(hdc, hOld);
        ReleaseDC(hItem, hdc);
        return SIZE{needed.right - needed.left, needed.bottom - needed.top};
    }

    // Members are destroyed in reverse order, so the dialog goes before the library whose template
    // it came from.
    ravelgate::ScopedLibrary m_library;
    ScopedWindow m_dialog;
};

// The type of a static or button is a number in the low style bits, not a set of flags:
// BS_DEFPUSHBUTTON is 1 and BS_AUTOCHECKBOX is 3, which share a bit. The mask cuts out the whole
// number so that it can be compared for equality.
struct ControlCase
{
    int nId;
    const char *pszClass;
    LONG nTypeMask;
    LONG nType;
};

TEST_F(PromptDialog, HasTheControlsTheDialogProcedureUses)
{
    const ControlCase cases[] = {
        {IDC_AUTOMODE_ICON, "Static", SS_TYPEMASK, SS_ICON},
        {IDC_AUTOMODE_CHECK, "Button", BS_TYPEMASK, BS_AUTOCHECKBOX},
        {IDC_AUTOMODE_TEXT, "Static", SS_TYPEMASK, SS_LEFT},
        {IDC_AUTOMODE_OK, "Button", BS_TYPEMASK, BS_DEFPUSHBUTTON},
    };
    for (const ControlCase &c : cases) {
        HWND hItem = Item(c.nId);
        ASSERT_NE(nullptr, hItem) << "control " << c.nId;
        char szClass[64] = {};
        GetClassNameA(hItem, szClass, sizeof(szClass));
        // Window class names are not case-sensitive, hence the comparison that ignores case.
        EXPECT_EQ(0, lstrcmpiA(c.pszClass, szClass)) << "control " << c.nId << " is " << szClass;
        LONG nStyle = GetWindowLongA(hItem, GWL_STYLE);
        EXPECT_EQ(c.nType, nStyle & c.nTypeMask) << "control " << c.nId;
        EXPECT_TRUE(nStyle & WS_VISIBLE) << "control " << c.nId;
    }
}

TEST_F(PromptDialog, IsAModalFrameWithCaptionAndOnlyAnOkButton)
{
    LONG nStyle = GetWindowLongA(m_dialog.Get(), GWL_STYLE);
    EXPECT_TRUE(nStyle & WS_POPUP);
    // WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so both bits are compared; a test for
    // non-zero would accept a plain border.
    EXPECT_EQ(static_cast<LONG>(WS_CAPTION), nStyle & WS_CAPTION);
    EXPECT_FALSE(nStyle & WS_CHILD);
    EXPECT_FALSE(nStyle & WS_THICKFRAME);
    EXPECT_TRUE(GetWindowLongA(m_dialog.Get(), GWL_EXSTYLE) & WS_EX_DLGMODALFRAME);
    // Created hidden: only the modal call shows it.
    EXPECT_FALSE(IsWindowVisible(m_dialog.Get()));

    char szCaption[256] = {};
    EXPECT_GT(GetWindowTextA(m_dialog.Get(), szCaption, sizeof(szCaption)), 0);
    // The prompt must be answered with OK; there is no way to cancel it.
    EXPECT_EQ(nullptr, Item(IDCANCEL));
    char szOk[32] = {};
    GetWindowTextA(Item(IDC_AUTOMODE_OK), szOk, sizeof(szOk));
    EXPECT_STREQ("OK", szOk);
}

TEST_F(PromptDialog, FilledControlsFitAndDoNotOverlap)
{
    // Filled as the dialog procedure fills them.
    HICON hInfo = LoadIconA(nullptr, IDI_INFORMATION);
    ASSERT_NE(nullptr, hInfo);
    // A static with SS_ICON may resize itself to its icon, so this has to precede reading its
    // rectangle.
    SendMessageA(Item(IDC_AUTOMODE_ICON), STM_SETICON, reinterpret_cast<WPARAM>(hInfo), 0);
    std::string prompt = LoadText(IDS_AUTOMODE_TEXT_FIRST) + LoadText(IDS_AUTOMODE_TEXT_SECOND);
    ASSERT_FALSE(prompt.empty());
    SetWindowTextA(Item(IDC_AUTOMODE_TEXT), prompt.c_str());

    RECT client = {};
    GetClientRect(m_dialog.Get(), &client);
    const int ids[] = {IDC_AUTOMODE_ICON, IDC_AUTOMODE_TEXT, IDC_AUTOMODE_CHECK, IDC_AUTOMODE_OK};
    for (int nId : ids) {
        RECT rect = ItemRect(nId);
        EXPECT_GT(rect.right - rect.left, 0) << "control " << nId;
        EXPECT_GT(rect.bottom - rect.top, 0) << "control " << nId;
        RECT inside = {};
        // The intersection equals the control's rectangle only if the control lies wholly inside.
        // With a client width of 200, a control from 180 to 210 is cut to 180 to 200 and fails.
        IntersectRect(&inside, &rect, &client);
        EXPECT_TRUE(EqualRect(&inside, &rect)) << "control " << nId << " leaves the dialog";
        for (int nOther : ids) {
            // Takes each pair once and skips a control paired with itself.
            if (nOther <= nId)
                continue;
            RECT other = ItemRect(nOther), overlap = {};
            // Right and bottom edges are exclusive, so controls that merely touch do not count as
            // overlapping.
            EXPECT_FALSE(IntersectRect(&overlap, &rect, &other))
                << "controls " << nId << " and " << nOther << " overlap";
        }
    }

    RECT textClient = {};
    GetClientRect(Item(IDC_AUTOMODE_TEXT), &textClient);
    SIZE promptSize = TextExtent(IDC_AUTOMODE_TEXT, prompt, false);
    // A client rectangle starts at 0, so its bottom is the height available.
    EXPECT_LE(promptSize.cy, textClient.bottom) << "the prompt text is cut off";

    char szLabel[256] = {};
    GetWindowTextA(Item(IDC_AUTOMODE_CHECK), szLabel, sizeof(szLabel));
    ASSERT_NE('\0', szLabel[0]);
    RECT checkClient = {};
    GetClientRect(Item(IDC_AUTOMODE_CHECK), &checkClient);
    SIZE labelSize = TextExtent(IDC_AUTOMODE_CHECK, szLabel, true);
    // The label shares its width with the box, estimated here as a menu check mark plus a gap of 4
    // pixels.
    EXPECT_LE(labelSize.cx + GetSystemMetrics(SM_CXMENUCHECK) + 4, checkClient.right)
        << "the check box label is cut off";
}

} // namespace
