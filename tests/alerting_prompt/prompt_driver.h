// Drives the automatic-mode prompt as a user would: the code that shows it
// runs on a thread of its own, and the test's thread finds the dialog among
// that thread's windows and clicks, types or closes it.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "support/unique_resource.h"

namespace prompttest {

constexpr DWORD PromptWaitMs = 20000;

// Runs pfnWork on a new single-threaded COM thread. If the thread is still
// running when the object goes, any prompt it shows is answered with OK so
// that a failing test cannot leave a modal dialog behind.
class PromptThread
{
public:
    explicit PromptThread(std::function<int()> pfnWork);
    ~PromptThread();
    PromptThread(const PromptThread &) = delete;
    PromptThread &operator=(const PromptThread &) = delete;

    bool Started() const { return m_hThread.IsValid(); }
    DWORD Id() const { return m_dwThreadId; }
    // The prompt once one is open on the thread; null when none appears in
    // time or the thread ends first.
    HWND WaitForPrompt(DWORD dwTimeoutMs = PromptWaitMs) const;
    // Waits for the thread's end; false on time-out. *pnResult is what
    // pfnWork returned.
    bool Join(int *pnResult, DWORD dwTimeoutMs = PromptWaitMs);

private:
    static DWORD WINAPI Run(void *pv);

    std::function<int()> m_pfnWork;
    int m_nResult = -2;
    ravelgate::ScopedHandle m_hThread;
    DWORD m_dwThreadId = 0;
};

// A dialog window of the thread with the prompt's check box, or null.
HWND FindPrompt(DWORD dwThreadId);

// A click on one of the prompt's buttons, as the mouse gives it.
void Click(HWND hDlg, int nControlId);
bool IsTicked(HWND hDlg);
// The text of a control of the prompt.
std::string ControlText(HWND hDlg, int nControlId);

// Sets the check box through the dialog's message queue, after whatever was
// posted to it before, including what those messages post in turn. False
// when the dialog went away meanwhile or the state did not arrive in time.
bool SetTickThroughQueue(HWND hDlg, bool bTicked);

// The module's ResourceLibrary for one test: a library of the bin folder
// (pszName relative to it) or, with null, none. Restored on destruction.
class ResourceLibraryScope
{
public:
    explicit ResourceLibraryScope(const char *pszName);
    ~ResourceLibraryScope();
    ResourceLibraryScope(const ResourceLibraryScope &) = delete;
    ResourceLibraryScope &operator=(const ResourceLibraryScope &) = delete;

    HMODULE Get() const { return m_hLibrary.Get(); }

private:
    ravelgate::ScopedLibrary m_hLibrary;
    HMODULE m_hSaved;
};

} // namespace prompttest
