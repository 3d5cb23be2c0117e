#include "suite/ui_library/alert_window.h"

#include <new>

#include "suite/ui_library/alert_fonts.h"
#include "suite/ui_library/alert_layout.h"
#include "suite/ui_library/alert_paint.h"
#include "suite/ui_library/ui_library.h"

namespace tessaran {

namespace {

constexpr UINT_PTR kSlideTimerId = 1;
constexpr UINT kSlideTimerMs = 15;
constexpr DWORD kSlideDurationMs = 300;
// The answer is handled once the button has finished its own click.
constexpr UINT kAlertAnswerMessage = WM_APP + 1;

constexpr int kTitleId = 101;
constexpr int kMessageId = 102;
constexpr int kSecondTextId = 103;
constexpr int kFirstButtonId = 201;

struct ActiveAlert
{
    std::unique_ptr<AlertContent> pContent;
    AlertFonts fonts;
    AlertLayout layout;
    RECT rcWorkArea = {};
    HWND hWnd = nullptr;
    DWORD tSlideStart = 0;
    bool bSliding = false;
    bool bAnswered = false;
};

ATOM g_atomClass = 0;
// One alert per process: they would all take the same corner.
LONG volatile g_nClaimed = 0;
ActiveAlert *g_pAlert = nullptr;

RECT WorkArea()
{
    RECT rc;
    if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &rc, 0) || IsRectEmpty(&rc))
        SetRect(&rc, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    return rc;
}

AlertLayout MeasureAlert(const AlertContent &content, const AlertFonts &fonts, const RECT &rcWorkArea)
{
    const int cx = ClampAlertWidth(content.nWidth, rcWorkArea.right - rcWorkArea.left);
    AlertLayout layout;
    HDC hdc = GetDC(nullptr);
    if (!hdc)
        return layout;
    layout = ComputeAlertLayout(hdc, content, fonts, cx, rcWorkArea.bottom - rcWorkArea.top);
    ReleaseDC(nullptr, hdc);
    return layout;
}

HWND CreateChild(HWND hParent, const char *pszClass, const std::string &sText, DWORD dwStyle, int nId, const RECT &rc,
                 HFONT hFont)
{
    HWND hChild = CreateWindowExA(0, pszClass, sText.c_str(), WS_CHILD | WS_VISIBLE | dwStyle, rc.left, rc.top,
                                  rc.right - rc.left, rc.bottom - rc.top, hParent,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(nId)), g_hLibraryInstance, nullptr);
    if (hChild)
        SendMessageA(hChild, WM_SETFONT, reinterpret_cast<WPARAM>(hFont), FALSE);
    return hChild;
}

// Real controls carry the texts, so that they can be read back by anything
// that reads windows (accessibility tools, tests) while this draws them.
bool CreateChildren(const ActiveAlert &alert)
{
    const AlertContent &content = *alert.pContent;
    const AlertLayout &layout = alert.layout;
    const DWORD dwText = SS_OWNERDRAW | SS_NOPREFIX;
    if (!CreateChild(alert.hWnd, "STATIC", content.sTitle, dwText, kTitleId, layout.rcTitle, alert.fonts.Title()) ||
        !CreateChild(alert.hWnd, "STATIC", content.sMessage, dwText, kMessageId, layout.rcMessage,
                     alert.fonts.Text()) ||
        !CreateChild(alert.hWnd, "STATIC", content.sSecondText, dwText, kSecondTextId, layout.rcSecondText,
                     alert.fonts.Text()))
        return false;
    for (LONG i = 0; i < content.nButtons; ++i) {
        if (!CreateChild(alert.hWnd, "BUTTON", content.aButtons[i].sText, WS_TABSTOP | BS_OWNERDRAW, kFirstButtonId + i,
                         layout.arcButtons[i], alert.fonts.Text()))
            return false;
    }
    return true;
}

void StopSlide(ActiveAlert &alert)
{
    if (alert.bSliding && alert.hWnd)
        KillTimer(alert.hWnd, kSlideTimerId);
    alert.bSliding = false;
}

// The window grows upward from the work area's bottom edge; its content is
// anchored at its top, so the alert appears to rise out of the taskbar.
void AdvanceSlide(ActiveAlert &alert)
{
    const DWORD dwElapsed = GetTickCount() - alert.tSlideStart;
    int cyShown = alert.layout.cy;
    if (dwElapsed < kSlideDurationMs) {
        cyShown = MulDiv(alert.layout.cy, static_cast<int>(dwElapsed), static_cast<int>(kSlideDurationMs));
        if (cyShown < 1)
            cyShown = 1;
    }
    // Every step is drawn anew: bits kept from the step before would stand
    // where the content no longer is. Drawing is buffered, so it does not flicker.
    SetWindowPos(alert.hWnd, nullptr, alert.rcWorkArea.right - alert.layout.cx, alert.rcWorkArea.bottom - cyShown,
                 alert.layout.cx, cyShown, SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_NOCOPYBITS);
    RedrawWindow(alert.hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    if (cyShown >= alert.layout.cy)
        StopSlide(alert);
}

// Window and timer first, then the fonts the controls were drawn with.
void CloseAlertWindow(ActiveAlert &alert)
{
    StopSlide(alert);
    HWND hWnd = alert.hWnd;
    alert.hWnd = nullptr;
    if (hWnd)
        DestroyWindow(hWnd);
    alert.fonts.Reset();
}

void ReleaseClaim()
{
    InterlockedExchange(&g_nClaimed, 0);
}

void DeliverAnswer(int nButton)
{
    ActiveAlert *pAlert = g_pAlert;
    if (!pAlert || !pAlert->pContent || nButton < 0 || nButton >= pAlert->pContent->nButtons)
        return;
    std::unique_ptr<AlertContent> pContent = std::move(pAlert->pContent);
    g_pAlert = nullptr;
    CloseAlertWindow(*pAlert);
    delete pAlert;
    ReleaseClaim();

    // No window, timer or font of ours is left when the caller hears the
    // answer: it may end its loop and unload this library right after.
    if (pContent->pfnQuit(pContent->aButtons[nButton].nCommand, pContent->nCallerValue))
        return;
    // Refused: the question is still open, so the alert comes back in place.
    // Should that fail, nothing more can be shown from here.
    OpenAlert(std::move(pContent), false);
}

ActiveAlert *AlertOf(HWND hWnd)
{
    return reinterpret_cast<ActiveAlert *>(GetWindowLongPtrA(hWnd, GWLP_USERDATA));
}

void Paint(HWND hWnd, const ActiveAlert &alert)
{
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hWnd, &ps);
    if (!hdc)
        return;
    RECT rcClient;
    GetClientRect(hWnd, &rcClient);
    {
        BufferedCanvas canvas(hdc, rcClient);
        PaintAlertSurface(canvas.Dc(), rcClient, alert.layout, *alert.pContent);
    }
    EndPaint(hWnd, &ps);
}

bool DrawItem(const ActiveAlert &alert, const DRAWITEMSTRUCT &item)
{
    const AlertContent &content = *alert.pContent;
    switch (item.CtlID) {
    case kTitleId:
        PaintAlertText(item, alert.fonts.Title(), AlertBandBackground());
        return true;
    case kMessageId:
    case kSecondTextId:
        PaintAlertText(item, alert.fonts.Text(), AlertBackground());
        return true;
    default:
        break;
    }
    const LONG nButton = static_cast<LONG>(item.CtlID) - kFirstButtonId;
    if (item.CtlType != ODT_BUTTON || nButton < 0 || nButton >= content.nButtons)
        return false;
    PaintAlertButton(item, content.aButtons[nButton].hIcon, alert.fonts.Text());
    return true;
}

LRESULT HandleMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == WM_NCCREATE) {
        const CREATESTRUCTA *pCreate = reinterpret_cast<const CREATESTRUCTA *>(lParam);
        SetWindowLongPtrA(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(pCreate->lpCreateParams));
        return DefWindowProcA(hWnd, uMsg, wParam, lParam);
    }
    ActiveAlert *pAlert = AlertOf(hWnd);
    if (!pAlert || !pAlert->pContent)
        return DefWindowProcA(hWnd, uMsg, wParam, lParam);

    switch (uMsg) {
    case WM_TIMER:
        if (wParam == kSlideTimerId) {
            AdvanceSlide(*pAlert);
            return 0;
        }
        break;
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED) {
            const int nButton = LOWORD(wParam) - kFirstButtonId;
            // One answer per alert, however often the button is clicked.
            if (nButton >= 0 && nButton < pAlert->pContent->nButtons && !pAlert->bAnswered) {
                pAlert->bAnswered = true;
                PostMessageA(hWnd, kAlertAnswerMessage, static_cast<WPARAM>(nButton), 0);
            }
            return 0;
        }
        break;
    case kAlertAnswerMessage:
        DeliverAnswer(static_cast<int>(wParam));
        return 0;
    case WM_CLOSE:
        // Only a button answers: closed without one, the alert would leave
        // its caller waiting for an answer that never comes.
        return 0;
    case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE;
    case WM_ERASEBKGND:
        return 1; // everything is painted, buffered, in WM_PAINT
    case WM_PAINT:
        Paint(hWnd, *pAlert);
        return 0;
    case WM_PRINTCLIENT: {
        RECT rcClient;
        GetClientRect(hWnd, &rcClient);
        PaintAlertSurface(reinterpret_cast<HDC>(wParam), rcClient, pAlert->layout, *pAlert->pContent);
        return 0;
    }
    case WM_DRAWITEM:
        if (DrawItem(*pAlert, *reinterpret_cast<const DRAWITEMSTRUCT *>(lParam)))
            return TRUE;
        break;
    case WM_DESTROY:
        StopSlide(*pAlert);
        return 0;
    case WM_NCDESTROY:
        SetWindowLongPtrA(hWnd, GWLP_USERDATA, 0);
        break;
    default:
        break;
    }
    return DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

LRESULT CALLBACK AlertWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    try {
        return HandleMessage(hWnd, uMsg, wParam, lParam);
    } catch (...) {
        return DefWindowProcA(hWnd, uMsg, wParam, lParam);
    }
}

LONG CreateAlertWindow(ActiveAlert &alert, bool bSlide)
{
    if (!g_atomClass && RegisterAlertClass() != TessaranOk)
        return TessaranNoWindow;
    if (!alert.fonts.Create())
        return TessaranNoWindow;
    alert.rcWorkArea = WorkArea();
    alert.layout = MeasureAlert(*alert.pContent, alert.fonts, alert.rcWorkArea);
    if (alert.layout.cy <= 0) {
        alert.fonts.Reset();
        return TessaranNoWindow;
    }

    const int cyShown = bSlide ? 1 : alert.layout.cy;
    alert.hWnd = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kAlertWindowClass,
                                 alert.pContent->sTitle.c_str(), WS_POPUP | WS_CLIPCHILDREN,
                                 alert.rcWorkArea.right - alert.layout.cx, alert.rcWorkArea.bottom - cyShown,
                                 alert.layout.cx, cyShown, nullptr, nullptr, g_hLibraryInstance, &alert);
    if (!alert.hWnd || !CreateChildren(alert)) {
        CloseAlertWindow(alert);
        return TessaranNoWindow;
    }
    if (bSlide) {
        alert.tSlideStart = GetTickCount();
        alert.bSliding = SetTimer(alert.hWnd, kSlideTimerId, kSlideTimerMs, nullptr) != 0;
        if (!alert.bSliding)
            SetWindowPos(alert.hWnd, nullptr, alert.rcWorkArea.right - alert.layout.cx,
                         alert.rcWorkArea.bottom - alert.layout.cy, alert.layout.cx, alert.layout.cy,
                         SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOOWNERZORDER);
    }
    // Topmost without taking the focus from what the user is typing in.
    ShowWindow(alert.hWnd, SW_SHOWNOACTIVATE);
    UpdateWindow(alert.hWnd);
    return TessaranOk;
}

} // namespace

LONG RegisterAlertClass()
{
    if (g_atomClass)
        return TessaranOk;
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = AlertWindowProc;
    wc.hInstance = g_hLibraryInstance;
    wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    wc.lpszClassName = kAlertWindowClass;
    g_atomClass = RegisterClassExA(&wc);
    if (!g_atomClass && GetLastError() == ERROR_CLASS_ALREADY_EXISTS) {
        // Left by an earlier load that could not unregister it: its window
        // procedure may point into code no longer there.
        if (UnregisterClassA(kAlertWindowClass, g_hLibraryInstance))
            g_atomClass = RegisterClassExA(&wc);
    }
    return g_atomClass ? TessaranOk : TessaranNoWindow;
}

void UnregisterAlertClass()
{
    if (g_atomClass && UnregisterClassA(kAlertWindowClass, g_hLibraryInstance))
        g_atomClass = 0;
}

LONG OpenAlert(std::unique_ptr<AlertContent> pContent, bool bSlide)
{
    if (InterlockedCompareExchange(&g_nClaimed, 1, 0) != 0)
        return TessaranBusy;
    std::unique_ptr<ActiveAlert> pAlert(new (std::nothrow) ActiveAlert);
    if (!pAlert) {
        ReleaseClaim();
        return TessaranNoMemory;
    }
    pAlert->pContent = std::move(pContent);
    const LONG nResult = CreateAlertWindow(*pAlert, bSlide);
    if (nResult != TessaranOk) {
        ReleaseClaim();
        return nResult;
    }
    g_pAlert = pAlert.release();
    return TessaranOk;
}

void DiscardAlertForUnload()
{
    ActiveAlert *pAlert = g_pAlert;
    if (!pAlert)
        return;
    g_pAlert = nullptr;
    if (pAlert->hWnd && GetWindowThreadProcessId(pAlert->hWnd, nullptr) != GetCurrentThreadId()) {
        // Another thread's window cannot be destroyed from here; it must at
        // least never call into this library again.
        SetWindowLongPtrA(pAlert->hWnd, GWLP_USERDATA, 0);
        SetWindowLongPtrA(pAlert->hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcA));
        ShowWindowAsync(pAlert->hWnd, SW_HIDE);
        pAlert->hWnd = nullptr;
        pAlert->bSliding = false;
    }
    CloseAlertWindow(*pAlert);
    delete pAlert;
    ReleaseClaim();
}

} // namespace tessaran
