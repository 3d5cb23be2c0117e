// A stand-in for the suite's UI library: records the slide alert it is
// asked to show and answers from a thread timer, so that the caller's own
// message loop delivers the answer on the showing thread.
#include "fake_ui.h"

#include <cstring>

#include "support/unique_resource.h"

namespace {

// Until FakeUi_Configure replaces these defaults, both exports return 0 and one AlertAllow is
// offered without a gate, delay, log or fault.
FakeUiConfig g_config = {0, 0, {AlertAllow}, 1, 0, 0, "", "", "", "ui", 0};
FakeUiState g_state = {};
// The caller's own structure, not a copy: it has to stay readable until TextsStillValid has
// compared it with the copies in g_state.
const SlideAlertInfo *g_pShown = nullptr;
DWORD g_dwStart = 0;
bool g_bGateOpen = false;
// Volatile on both levels, so the compiler can neither assume the null value nor drop the store
// that has to fault.
volatile LONG *volatile g_pNull = nullptr;

void FaultIf(LONG nExport)
{
    if (g_config.nFaultIn == nExport)
        *g_pNull = 1;
}

// A null source leaves an empty string; a longer one is cut to cbTarget - 1 characters and still
// terminated.
void CopyText(char *pszTarget, int cbTarget, const char *pszSource)
{
    pszTarget[0] = '\0';
    if (pszSource)
        lstrcpynA(pszTarget, pszSource, cbTarget);
}

// The file is opened for appending with shared writing and closed again per line, so several
// processes can log to one file.
void Log(const char *pszEvent)
{
    if (g_config.szLogPath[0] == '\0')
        return;
    const ravelgate::ScopedHandle file(CreateFileA(g_config.szLogPath, FILE_APPEND_DATA,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return;
    char szLine[64];
    const int nLine = wsprintfA(szLine, "%s %s\n", g_config.szTag, pszEvent);
    DWORD dwWritten = 0;
    WriteFile(file.Get(), szLine, nLine, &dwWritten, nullptr); // one write per line
}

// Reads the caller's memory again and compares it with the copies made at the show, which reveals
// texts changed in the meantime. A text cut while copying also counts as changed.
bool TextsStillValid()
{
    const SlideAlertInfo *p = g_pShown;
    if (!p || std::strcmp(p->pszFirstText, g_state.szFirstText) != 0 ||
        std::strcmp(p->pszSecondText, g_state.szSecondText) != 0 || std::strcmp(p->pszMessage, g_state.szMessage) != 0)
        return false;
    for (LONG i = 0; i < g_state.nButtons && i < FakeUiMaxButtons; ++i) {
        if (p->pButtons[i].nCommand != g_state.aButtons[i].nCommand ||
            std::strcmp(p->pButtons[i].pszText, g_state.aButtons[i].szText) != 0)
            return false;
    }
    return true;
}

// Asked from the timer, so it never waits: an event that does not exist yet just means closed, and
// the next tick asks again.
bool GateOpen()
{
    if (g_bGateOpen || g_config.szGateEvent[0] == '\0')
        return true;
    const ravelgate::ScopedHandle gate(OpenEventA(SYNCHRONIZE, FALSE, g_config.szGateEvent));
    if (!gate)
        return false;
    const bool bOpen = WaitForSingleObject(gate.Get(), 0) == WAIT_OBJECT_0;
    if (bOpen) {
        // Remembered because the wait itself resets an auto-reset event; later ticks would
        // otherwise find the gate closed again.
        g_bGateOpen = true;
        g_dwStart = GetTickCount();
    }
    return bOpen;
}

// Runs on the thread whose message loop dispatched the timer, so the callback or the quit message
// reaches that same thread.
void Answer()
{
    g_state.dwAnswerThread = GetCurrentThreadId();
    g_state.bTextsValidAtAnswer = TextsStillValid();
    Log("answered");
    if (g_config.nPostQuitCode != 0) {
        PostQuitMessage(g_config.nPostQuitCode);
        return;
    }
    // With two answers of which the callback refuses the first, anCallbackResults starts with 0,
    // then the second result, and nCallbackCalls is 2.
    for (LONG i = 0; i < g_config.nAnswers && i < FakeUiMaxAnswers; ++i) {
        const LONG nAccepted = g_state.pfnCallback(g_config.anAnswers[i], 0);
        g_state.anCallbackResults[g_state.nCallbackCalls++] = nAccepted;
        if (nAccepted)
            break;
    }
}

void CALLBACK AnswerTimer(HWND, UINT, UINT_PTR nTimer, DWORD)
{
    // The unsigned difference stays right when the tick count wraps. Time is checked only on ticks
    // about 20 ms apart, so a delay of 50 ms ends at about the third.
    if (!GateOpen() || GetTickCount() - g_dwStart < g_config.dwDelayMs)
        return;
    // Nothing of ours may be left once the caller frees the library.
    KillTimer(nullptr, nTimer);
    // Counted down before answering, so a state read from inside the callback already shows this
    // timer gone.
    --g_state.nPendingTimers;
    Answer();
}

} // namespace

extern "C" LONG WINAPI InitTessaran()
{
    ++g_state.nInitCalls;
    FaultIf(FakeUiFaultInit);
    return g_config.nInitResult;
}

extern "C" LONG WINAPI ShowAlertWindow(const SlideAlertInfo *pInfo, PFN_AlertQuitCallback pfnQuit, LONG nReserved)
{
    // The two call counters are carried over the wipe; everything else in the state describes this
    // call alone.
    const LONG nInitCalls = g_state.nInitCalls;
    const LONG nShowCalls = g_state.nShowCalls + 1;
    std::memset(&g_state, 0, sizeof g_state);
    g_state.nInitCalls = nInitCalls;
    g_state.nShowCalls = nShowCalls;
    // Placed after the counters are restored, so a show that faults is still counted.
    FaultIf(FakeUiFaultShow);
    g_state.dwShowThread = GetCurrentThreadId();
    g_state.pfnCallback = pfnQuit;
    g_state.nReserved = nReserved;
    g_pShown = nullptr;

    if (pInfo) {
        g_state.nWidth = pInfo->nWidth;
        g_state.nStyle = pInfo->nStyle;
        g_state.hPicture = pInfo->hPicture;
        g_state.hLargeIcon = pInfo->hLargeIcon;
        CopyText(g_state.szFirstText, sizeof g_state.szFirstText, pInfo->pszFirstText);
        CopyText(g_state.szMessage, sizeof g_state.szMessage, pInfo->pszMessage);
        CopyText(g_state.szSecondText, sizeof g_state.szSecondText, pInfo->pszSecondText);
        g_state.nButtons = pInfo->nButtons;
        g_state.pButtonBlock = pInfo->pButtons;
        // nButtons keeps the number received, even when it exceeds the FakeUiMaxButtons entries
        // copied here.
        for (LONG i = 0; i < pInfo->nButtons && i < FakeUiMaxButtons && pInfo->pButtons; ++i) {
            g_state.aButtons[i].hIcon = pInfo->pButtons[i].hIcon;
            g_state.aButtons[i].nCommand = pInfo->pButtons[i].nCommand;
            g_state.apszButtonTexts[i] = pInfo->pButtons[i].pszText;
            CopyText(g_state.aButtons[i].szText, sizeof g_state.aButtons[i].szText, pInfo->pButtons[i].pszText);
        }
    }
    // A refused show keeps its recorded arguments but starts no timer, so the callback is never
    // called for it.
    if (g_config.nShowResult != 0)
        return g_config.nShowResult;

    g_pShown = pInfo;
    g_bGateOpen = false;
    g_dwStart = GetTickCount();
    // Without a window the timer belongs to this thread, and AnswerTimer runs only while the
    // thread dispatches messages.
    if (!SetTimer(nullptr, 0, 20, AnswerTimer))
        return 1;
    ++g_state.nPendingTimers;
    Log("shown");
    if (g_config.szShownEvent[0] != '\0') {
        // Opens the event if a waiter has already created it. Manual reset keeps it signalled, but
        // it outlives this block only while someone else holds a handle.
        const ravelgate::ScopedHandle shown(CreateEventA(nullptr, TRUE, FALSE, g_config.szShownEvent));
        if (shown)
            SetEvent(shown.Get());
    }
    return 0;
}

// Also zeroes the call counters, which ShowAlertWindow alone would preserve.
extern "C" void WINAPI FakeUi_Configure(const FakeUiConfig *pConfig)
{
    g_config = *pConfig;
    std::memset(&g_state, 0, sizeof g_state);
}

extern "C" void WINAPI FakeUi_GetState(FakeUiState *pState)
{
    *pState = g_state;
}
