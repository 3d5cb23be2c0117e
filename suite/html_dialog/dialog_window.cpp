/*
 * Runs the dialog's native window: builds the frame and its controls, shows status text or the
 * fallback question, and turns window messages into DialogWindowHost calls. Create must succeed
 * first; before it, and after Destroy, showing, status, question and timer calls do nothing.
 * Create hands the object's pointer to WindowProc, which keeps it in the window's user data until
 * Destroy clears it. One table of answers drives the making, placing and click handling of the
 * answer buttons, so an id and its code stay paired.
 */
#include "suite/html_dialog/dialog_window.h"

#include "suite/html_dialog/bridge_call.h"
#include "suite/html_dialog/page_server.h"
#include "support/com_ptr.h"

namespace raveldialog {

namespace {

const wchar_t kDialogWindowClass[] = L"RavelDialogWindow";
// Shared by every DialogWindow in the module: Create sets it once the class exists,
// UnregisterClass clears it.
volatile LONG g_bClassRegistered = 0;

// Pixels inside the client area; Layout does all the placing with them.
constexpr int kMargin = 12;
constexpr int kButtonWidth = 120;
constexpr int kButtonHeight = 26;
constexpr int kHeadlineHeight = 22;
constexpr int kProgramHeight = 18;
constexpr int kButtonGap = 6;

// One answer button: nId names the control and comes back in WM_COMMAND, dwCode is what the host
// then receives.
struct WindowAnswer
{
    int nId;
    const wchar_t *pszText;
    DWORD dwCode;
};
// The page's three answers, in its order, with its words.
const WindowAnswer kWindowAnswers[] = {
    {kDialogStopId, L"Stop this e-mail", 1001},
    {kDialogLetGoId, L"Let it go this time", 1002},
    {kDialogAllowId, L"I sent it: allow", 1003},
};

// What the window says when it asks, for each reason, before the question.
struct WindowQuestion
{
    WindowAsks reason;
    const wchar_t *pszHeadline;
    const wchar_t *pszWhy;
};
// The first row doubles as the fallback in AskInWindow for a reason that has no row.
const WindowQuestion kWindowQuestions[] = {
    {WindowAsks::NoBrowser, L"No browser could be started to show the alert.", L"It is asked here instead."},
    {WindowAsks::PageNotLoaded, L"The alert did not open in your browser.",
     L"The browser has not shown the alert page in time. If it still opens, you may answer there or here."},
    {WindowAsks::PageReplayed, L"The alert page was opened a second time.",
     L"Another program may have opened it to answer in your place, so the page in your browser takes no answer "
     L"any more."},
};
const wchar_t kWindowQuestionText[] =
    L"This e-mail may have been sent by a worm rather than by you. What should happen to it?";

// A fixed id makes a second SetTimer on the same window replace the running timer instead of
// adding another.
const UINT_PTR kPageWaitTimerId = 1;

// Looks up the module by the address of this very function, so the result is right whether the
// code sits in a DLL or in the program. The lookup adds no reference, so nobody has to free the
// handle.
HINSTANCE CodeInstance()
{
    HMODULE hModule = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&CodeInstance), &hModule);
    return hModule;
}

// Makes a control of zero size at 0, 0; Layout gives it its place later. For a child window the
// menu parameter carries the control id, hence the cast.
HWND Child(HWND hParent, const wchar_t *pszClass, const wchar_t *pszText, DWORD dwStyle, int nId)
{
    return CreateWindowExW(0, pszClass, pszText, WS_CHILD | WS_VISIBLE | dwStyle, 0, 0, 0, 0, hParent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(nId)), CodeInstance(), nullptr);
}

} // namespace

HRESULT DialogWindow::Create(const wchar_t *pszCaption, DWORD dwStyle, int x, int y, int cx, int cy, bool bCentre,
                             const wchar_t *pszProgram)
{
    if (m_hWnd)
        return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
    HINSTANCE hInstance = CodeInstance();
    if (!g_bClassRegistered) {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = &DialogWindow::WindowProc;
        wc.hInstance = hInstance;
        wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = kDialogWindowClass;
        // Two threads can both find the flag clear and register; the loser gets
        // ERROR_CLASS_ALREADY_EXISTS, which is as good as success.
        if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return HRESULT_FROM_WIN32(GetLastError());
        InterlockedExchange(&g_bClassRegistered, 1);
    }
    if (bCentre) {
        RECT rcWork = {};
        // The work area leaves out the taskbar. With 1920 by 1040 at 0, 0, a 500 by 300 window
        // lands at 710, 370. One 2000 wide would get x = -40 and is moved to 0, so its left edge
        // and caption stay in reach.
        if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &rcWork, 0)) {
            x = rcWork.left + ((rcWork.right - rcWork.left) - cx) / 2;
            y = rcWork.top + ((rcWork.bottom - rcWork.top) - cy) / 2;
            if (x < rcWork.left)
                x = rcWork.left;
            if (y < rcWork.top)
                y = rcWork.top;
        }
    }
    // WS_VISIBLE is held back so the window does not appear before its controls exist; Show does
    // that later. The last argument reaches WindowProc in WM_NCCREATE.
    HWND hWnd = CreateWindowExW(0, kDialogWindowClass, pszCaption ? pszCaption : L"", dwStyle & ~WS_VISIBLE, x, y, cx,
                                cy, nullptr, nullptr, hInstance, this);
    // HRESULT_FROM_WIN32(0) is S_OK, so a failure that left no error code needs a substitute to be
    // reported as one.
    if (!hWnd)
        return HRESULT_FROM_WIN32(GetLastError() ? GetLastError() : ERROR_INVALID_WINDOW_HANDLE);
    m_hWnd = hWnd;

    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof(metrics);
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
        m_hFont.Attach(CreateFontIndirectW(&metrics.lfMessageFont));
        LOGFONTW bold = metrics.lfMessageFont;
        bold.lfWeight = FW_BOLD;
        m_hHeadlineFont.Attach(CreateFontIndirectW(&bold));
    }
    HWND hHeadline = Child(hWnd, L"STATIC", L"Opening the alert in your browser...", SS_LEFT, kDialogHeadlineId);
    HWND hExplanation = Child(hWnd, L"STATIC", L"", SS_LEFT, kDialogExplanationId);
    std::wstring program;
    if (pszProgram && *pszProgram)
        program = std::wstring(L"Asked by: ") + pszProgram;
    HWND hProgram = Child(hWnd, L"STATIC", program.c_str(), SS_LEFT | SS_PATHELLIPSIS, kDialogProgramId);
    HWND hButton =
        Child(hWnd, L"BUTTON", L"Open it again", BS_PUSHBUTTON | WS_TABSTOP | WS_DISABLED, kDialogOpenAgainId);
    // The stock font stands in when the message font could not be made. It is kept out of m_hFont
    // because that member deletes what it holds.
    HFONT hFont = m_hFont ? m_hFont.Get() : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    for (HWND hChild : {hExplanation, hProgram, hButton})
        if (hChild)
            SendMessageW(hChild, WM_SETFONT, reinterpret_cast<WPARAM>(hFont), FALSE);
    for (const WindowAnswer &answer : kWindowAnswers) {
        HWND hAnswer = Child(hWnd, L"BUTTON", answer.pszText, BS_PUSHBUTTON | WS_TABSTOP, answer.nId);
        if (hAnswer) {
            SendMessageW(hAnswer, WM_SETFONT, reinterpret_cast<WPARAM>(hFont), FALSE);
            // Child creates controls visible, so the answers are hidden here until AskInWindow
            // needs them.
            ShowWindow(hAnswer, SW_HIDE);
        }
    }
    if (hHeadline)
        SendMessageW(hHeadline, WM_SETFONT, reinterpret_cast<WPARAM>(m_hHeadlineFont ? m_hHeadlineFont.Get() : hFont),
                     FALSE);
    // A WM_SIZE sent during creation came before the controls and was skipped, so the first layout
    // is done by hand.
    Layout();
    return S_OK;
}

void DialogWindow::Show(bool bActivate)
{
    if (!m_hWnd)
        return;
    ShowWindow(m_hWnd, bActivate ? SW_SHOW : SW_SHOWNOACTIVATE);
    if (bActivate)
        SetForegroundWindow(m_hWnd);
    UpdateWindow(m_hWnd);
}

void DialogWindow::SetStatus(const wchar_t *pszHeadline, const wchar_t *pszExplanation, bool bCanOpenAgain)
{
    if (!m_hWnd)
        return;
    SetDlgItemTextW(m_hWnd, kDialogHeadlineId, pszHeadline ? pszHeadline : L"");
    SetDlgItemTextW(m_hWnd, kDialogExplanationId, pszExplanation ? pszExplanation : L"");
    EnableWindow(GetDlgItem(m_hWnd, kDialogOpenAgainId), bCanOpenAgain ? TRUE : FALSE);
}

// Switches the window from status display to question. The wait is stopped first, since its end
// would only ask again.
void DialogWindow::AskInWindow(WindowAsks reason)
{
    if (!m_hWnd)
        return;
    StopWaitingForPage();
    const WindowQuestion *pQuestion = &kWindowQuestions[0];
    for (const WindowQuestion &question : kWindowQuestions)
        if (question.reason == reason)
            pQuestion = &question;
    const std::wstring explanation = std::wstring(pQuestion->pszWhy) + L" " + kWindowQuestionText;
    SetStatus(pQuestion->pszHeadline, explanation.c_str(), false);
    // The answers take the same bottom row in Layout, so this button has to leave it.
    ShowWindow(GetDlgItem(m_hWnd, kDialogOpenAgainId), SW_HIDE);
    for (const WindowAnswer &answer : kWindowAnswers) {
        HWND hAnswer = GetDlgItem(m_hWnd, answer.nId);
        // DisableAnswers may have run for an earlier question on this window.
        EnableWindow(hAnswer, TRUE);
        ShowWindow(hAnswer, SW_SHOW);
    }
    ShowWindow(m_hWnd, SW_SHOW);
    SetForegroundWindow(m_hWnd);
    SetFocus(GetDlgItem(m_hWnd, kDialogStopId));
}

void DialogWindow::WaitForPage(DWORD dwMs)
{
    if (m_hWnd)
        SetTimer(m_hWnd, kPageWaitTimerId, dwMs, nullptr);
}

// KillTimer does not remove a WM_TIMER already queued, so OnPageWaitOver can still arrive once;
// the host checks its own state for that.
void DialogWindow::StopWaitingForPage()
{
    if (m_hWnd)
        KillTimer(m_hWnd, kPageWaitTimerId);
}

void DialogWindow::DisableAnswers()
{
    if (!m_hWnd)
        return;
    for (const WindowAnswer &answer : kWindowAnswers)
        EnableWindow(GetDlgItem(m_hWnd, answer.nId), FALSE);
}

// Can be called repeatedly, and from inside a host callback. It must run on the thread that
// created the window, as DestroyWindow requires.
void DialogWindow::Destroy()
{
    if (m_hWnd) {
        HWND hWnd = m_hWnd;
        // Cleared before destruction, so a method called meanwhile sees no window and returns.
        m_hWnd = nullptr;
        KillTimer(hWnd, kPageWaitTimerId);
        // Nothing reaches the host from here on, not even during destruction.
        SetWindowLongPtrW(hWnd, GWLP_USERDATA, 0);
        DestroyWindow(hWnd);
    }
    // Controls use a font without owning it, so the fonts go after the windows that draw with
    // them.
    m_hFont.Reset();
    m_hHeadlineFont.Reset();
}

// The exchange reads and clears the flag in one step, so a repeated call does nothing. hInstance
// must be the module that registered the class, and its windows must be gone by then.
void DialogWindow::UnregisterClass(HINSTANCE hInstance)
{
    if (InterlockedExchange(&g_bClassRegistered, 0))
        UnregisterClassW(kDialogWindowClass, hInstance);
}

// Works upward from the bottom edge, and the explanation gets the height left over. In a 400 by
// 200 client area the buttons start at y = 162, the program line at 132 and the explanation at 40
// with a height of 86.
void DialogWindow::Layout()
{
    RECT rc = {};
    GetClientRect(m_hWnd, &rc);
    int cx = rc.right - rc.left;
    int cy = rc.bottom - rc.top;
    int cxText = cx - 2 * kMargin > 0 ? cx - 2 * kMargin : 0;
    int yButton = cy - kMargin - kButtonHeight;
    int yProgram = yButton - kMargin - kProgramHeight;
    int yExplanation = kMargin + kHeadlineHeight + kMargin / 2;
    int cyExplanation = yProgram - kMargin / 2 - yExplanation;
    MoveWindow(GetDlgItem(m_hWnd, kDialogHeadlineId), kMargin, kMargin, cxText, kHeadlineHeight, TRUE);
    MoveWindow(GetDlgItem(m_hWnd, kDialogExplanationId), kMargin, yExplanation, cxText,
               cyExplanation > 0 ? cyExplanation : 0, TRUE);
    MoveWindow(GetDlgItem(m_hWnd, kDialogProgramId), kMargin, yProgram, cxText, kProgramHeight, TRUE);
    MoveWindow(GetDlgItem(m_hWnd, kDialogOpenAgainId), cx - kMargin - kButtonWidth, yButton, kButtonWidth,
               kButtonHeight, TRUE);
    // The three answers share the bottom row, right-aligned, each as wide
    // as the window leaves room for.
    int cxAnswer = (cxText - 2 * kButtonGap) / 3;
    if (cxAnswer > kButtonWidth)
        cxAnswer = kButtonWidth;
    if (cxAnswer < 0)
        cxAnswer = 0;
    int xAnswer = cx - kMargin - 3 * cxAnswer - 2 * kButtonGap;
    for (const WindowAnswer &answer : kWindowAnswers) {
        MoveWindow(GetDlgItem(m_hWnd, answer.nId), xAnswer, yButton, cxAnswer, kButtonHeight, TRUE);
        xAnswer += cxAnswer + kButtonGap;
    }
}

LRESULT CALLBACK DialogWindow::WindowProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam)
{
    if (nMsg == WM_NCCREATE) {
        const CREATESTRUCTW *pCreate = reinterpret_cast<const CREATESTRUCTW *>(lParam);
        SetWindowLongPtrW(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(pCreate->lpCreateParams));
    }
    // Null for messages that come before WM_NCCREATE and after Destroy, so each use below checks
    // it.
    DialogWindow *pWindow = reinterpret_cast<DialogWindow *>(GetWindowLongPtrW(hWnd, GWLP_USERDATA));
    switch (nMsg) {
    case kBridgeCallMessage: {
        // The message's reference is ours to drop.
        ravelgate::ComPtr<BridgeCall> call;
        call.Attach(reinterpret_cast<BridgeCall *>(lParam));
        BridgeCall *pCall = call.Get();
        if (!pCall)
            return 0;
        // The reply if the host is gone or leaves the status alone, as it does for an unknown
        // property.
        pCall->nStatus = 404;
        if (pWindow && pWindow->m_pHost)
            pWindow->m_pHost->OnBridgeCall(pCall);
        return 1;
    }
    case kPageEventMessage:
        if (pWindow && pWindow->m_pHost)
            pWindow->m_pHost->OnPageEvent(wParam, lParam);
        return 0;
    case WM_TIMER:
        if (wParam != kPageWaitTimerId)
            break;
        // Once: a wait that is over is not over again.
        KillTimer(hWnd, kPageWaitTimerId);
        if (pWindow && pWindow->m_pHost)
            pWindow->m_pHost->OnPageWaitOver();
        return 0;
    case WM_COMMAND:
        if (HIWORD(wParam) != BN_CLICKED || !pWindow || !pWindow->m_pHost)
            break;
        if (LOWORD(wParam) == kDialogOpenAgainId) {
            pWindow->m_pHost->OnOpenAgain();
            return 0;
        }
        for (const WindowAnswer &answer : kWindowAnswers) {
            if (LOWORD(wParam) == answer.nId) {
                // The host may let go of this window inside the call, so nothing of pWindow is
                // touched afterwards.
                pWindow->m_pHost->OnWindowAnswer(answer.dwCode);
                return 0;
            }
        }
        break;
    case WM_SIZE:
        // m_hWnd is still null while CreateWindowExW runs, which keeps Layout away until Create
        // has stored the handle.
        if (pWindow && pWindow->m_hWnd == hWnd)
            pWindow->Layout();
        break;
    case WM_CLOSE:
        // The owner decides: it reports the close and takes the window away.
        if (pWindow && pWindow->m_pHost) {
            // The host may destroy the window and even itself here, so return at once;
            // DefWindowProcW would destroy the window a second time.
            pWindow->m_pHost->OnCloseRequest();
            return 0;
        }
        break;
    default:
        break;
    }
    return DefWindowProcW(hWnd, nMsg, wParam, lParam);
}

} // namespace raveldialog
