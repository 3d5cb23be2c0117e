// The dialog's own window: a real top-level window with the caption, style
// and size the caller asked for. The page itself is shown by the browser;
// the window says so, offers to open the page again, and is where the
// page server's calls reach the dialog's thread. When the page cannot
// answer (no browser started, the page never loaded, or it can no longer
// be trusted), the window asks the question itself, with the page's three
// answers as its own buttons.
#pragma once

#include <windows.h>

#include <string>

#include "support/unique_resource.h"

namespace raveldialog {

class BridgeCall;

// What the window hands on to the dialog object, on the window's thread.
class DialogWindowHost
{
public:
    virtual void OnBridgeCall(BridgeCall *pCall) = 0; // fill in the reply; the window releases the call
    virtual void OnOpenAgain() = 0;
    virtual void OnCloseRequest() = 0; // the system menu's Close, Alt+F4
    // PageEvent, posted by the page server, with the number of the launch
    // that was opened (PageEventOpened).
    virtual void OnPageEvent(WPARAM nEvent, LPARAM nLaunch) = 0;
    virtual void OnWindowAnswer(DWORD dwCode) = 0; // one of the window's own answer buttons
    virtual void OnPageWaitOver() = 0;             // the time given to WaitForPage is up

protected:
    ~DialogWindowHost() = default;
};

constexpr int kDialogOpenAgainId = 101;
constexpr int kDialogHeadlineId = 102;
constexpr int kDialogExplanationId = 103;
constexpr int kDialogProgramId = 104;
// The window's own answers, shown only when the page cannot answer.
constexpr int kDialogStopId = 105;
constexpr int kDialogLetGoId = 106;
constexpr int kDialogAllowId = 107;

// Why the window asks in place of the page.
enum class WindowAsks
{
    NoBrowser,     // no browser could be started
    PageNotLoaded, // the browser did not load the page in time
    PageReplayed   // the page was loaded a second time: it is not to be trusted
};

class DialogWindow
{
public:
    explicit DialogWindow(DialogWindowHost *pHost) : m_pHost(pHost) {}
    ~DialogWindow() { Destroy(); }
    DialogWindow(const DialogWindow &) = delete;
    DialogWindow &operator=(const DialogWindow &) = delete;

    // bCentre: place the window in the middle of the work area instead of
    // at x, y. pszProgram: the program that asked, shown to the person
    // (may be empty).
    HRESULT Create(const wchar_t *pszCaption, DWORD dwStyle, int x, int y, int cx, int cy, bool bCentre,
                   const wchar_t *pszProgram);
    void Show(bool bActivate);
    void SetStatus(const wchar_t *pszHeadline, const wchar_t *pszExplanation, bool bCanOpenAgain);
    // The page cannot answer: says why, puts the three answers in the
    // window and brings it to the front.
    void AskInWindow(WindowAsks reason);
    // OnPageWaitOver once dwMs have passed, unless StopWaitingForPage
    // comes first; a new wait replaces the one running.
    void WaitForPage(DWORD dwMs);
    void StopWaitingForPage();
    // The window's answers are taken: they stay in sight, disabled.
    void DisableAnswers();
    void Destroy();

    HWND Handle() const { return m_hWnd; }

    // The window class is registered on first use; the server takes it away
    // when it is unloaded.
    static void UnregisterClass(HINSTANCE hInstance);

private:
    static LRESULT CALLBACK WindowProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);
    void Layout();

    DialogWindowHost *m_pHost;
    HWND m_hWnd = nullptr;
    ravelgate::UniqueResource<ravelgate::ClosedBy<HFONT, &DeleteObject>> m_hFont;
    ravelgate::UniqueResource<ravelgate::ClosedBy<HFONT, &DeleteObject>> m_hHeadlineFont;
};

} // namespace raveldialog
