/*
 * Runs the prompt on a second thread and works its dialog from the test's thread. FindPrompt picks
 * the window out by its class and check box, and the other helpers take the handle it returns.
 * Sent messages wait for the dialog to handle them, while SetTickThroughQueue posts, so that it
 * comes after messages already queued. ResourceLibraryScope swaps a process-wide global, so it has
 * to outlive the prompt threads that read it.
 */
#include "prompt_driver.h"

#include "support/process_globals.h"
#include "resources/resource_ids.h"
#include "slide_test_support.h"

#include <string>

using namespace ravelgate;

namespace prompttest {

PromptThread::PromptThread(std::function<int()> pfnWork) : m_pfnWork(std::move(pfnWork))
{
    // Started in the body, when all members are initialised, because Run uses the object at once
    // through the pointer.
    m_hThread.Attach(CreateThread(nullptr, 0, Run, this, 0, &m_dwThreadId));
}

PromptThread::~PromptThread()
{
    if (!m_hThread)
        return;
    // Waits without limit, as the thread still uses this object. Looking again every 200 ms also
    // catches a prompt that opens late or a second one.
    while (WaitForSingleObject(m_hThread.Get(), 200) == WAIT_TIMEOUT) {
        if (HWND hDlg = FindPrompt(m_dwThreadId))
            Click(hDlg, IDC_AUTOMODE_OK);
    }
}

DWORD WINAPI PromptThread::Run(void *pv)
{
    PromptThread *pThis = static_cast<PromptThread *>(pv);
    HRESULT hr = CoInitialize(nullptr);
    // Written before the thread ends and read by Join only after the wait has succeeded, so no
    // lock is needed.
    pThis->m_nResult = pThis->m_pfnWork();
    if (SUCCEEDED(hr))
        CoUninitialize();
    return 0;
}

HWND PromptThread::WaitForPrompt(DWORD dwTimeoutMs) const
{
    const DWORD dwStart = GetTickCount();
    for (;;) {
        if (HWND hDlg = FindPrompt(m_dwThreadId))
            return hDlg;
        // The 20 ms wait also paces the loop.
        if (WaitForSingleObject(m_hThread.Get(), 20) != WAIT_TIMEOUT)
            return FindPrompt(m_dwThreadId);
        // The unsigned difference stays right when the tick count wraps to zero.
        if (GetTickCount() - dwStart > dwTimeoutMs)
            return nullptr;
    }
}

bool PromptThread::Join(int *pnResult, DWORD dwTimeoutMs)
{
    if (!m_hThread || WaitForSingleObject(m_hThread.Get(), dwTimeoutMs) != WAIT_OBJECT_0)
        return false;
    *pnResult = m_nResult;
    return true;
}

namespace {

// "#32770" is the system's class for dialogs, shared by message boxes, so the check box must be
// there too. FALSE ends the enumeration at the first match.
BOOL CALLBACK FindPromptWindow(HWND hWnd, LPARAM lParam)
{
    char szClass[16] = {};
    GetClassNameA(hWnd, szClass, sizeof(szClass));
    if (lstrcmpA(szClass, "#32770") == 0 && IsWindowVisible(hWnd) && GetDlgItem(hWnd, IDC_AUTOMODE_CHECK) != nullptr) {
        *reinterpret_cast<HWND *>(lParam) = hWnd;
        return FALSE;
    }
    return TRUE;
}

} // namespace

HWND FindPrompt(DWORD dwThreadId)
{
    HWND hFound = nullptr;
    EnumThreadWindows(dwThreadId, FindPromptWindow, reinterpret_cast<LPARAM>(&hFound));
    return hFound;
}

// SendMessageA returns only after the dialog's thread has handled the click, so callers can read
// the new state straight away.
void Click(HWND hDlg, int nControlId)
{
    SendMessageA(GetDlgItem(hDlg, nControlId), BM_CLICK, 0, 0);
}

bool IsTicked(HWND hDlg)
{
    return SendDlgItemMessageA(hDlg, IDC_AUTOMODE_CHECK, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

std::string ControlText(HWND hDlg, int nControlId)
{
    char szText[4096] = {};
    GetDlgItemTextA(hDlg, nControlId, szText, sizeof(szText));
    return szText;
}

bool SetTickThroughQueue(HWND hDlg, bool bTicked)
{
    // Twice, the opposite state first: a message handled in the first round
    // may have posted another, which the second round then waits out.
    const bool abRounds[] = {!bTicked, bTicked};
    for (bool bState : abRounds) {
        HWND hCheck = GetDlgItem(hDlg, IDC_AUTOMODE_CHECK);
        if (!hCheck || !PostMessageA(hCheck, BM_SETCHECK, bState ? BST_CHECKED : BST_UNCHECKED, 0))
            return false;
        const DWORD dwStart = GetTickCount();
        // A sent query can overtake posted messages, so the loop polls until the posted state
        // shows.
        while (IsWindow(hDlg) && IsTicked(hDlg) != bState) {
            if (GetTickCount() - dwStart > PromptWaitMs)
                return false;
            Sleep(10);
        }
        if (!IsWindow(hDlg))
            return false;
    }
    return true;
}

// The old handle is saved in the initialiser list, before the body overwrites the global.
ResourceLibraryScope::ResourceLibraryScope(const char *pszName) : m_hSaved(ResourceLibrary)
{
    if (pszName)
        m_hLibrary.Attach(LoadLibraryA((slidetest::BinFolder() + "\\" + pszName).c_str()));
    ResourceLibrary = m_hLibrary.Get();
}

ResourceLibraryScope::~ResourceLibraryScope()
{
    // Restored first, so the global never names a library that has been unloaded.
    ResourceLibrary = m_hSaved;
    m_hLibrary.Reset();
}

} // namespace prompttest
