#include "verdict_call_fixture.h"

namespace moduletest {

using fakes::FakeMailItem;

namespace {

volatile char *volatile NullTarget = nullptr;

// A host window whose procedure faults: any message loop of its thread,
// the alert's included, dispatches to it.
LRESULT CALLBACK FaultingWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == WM_APP)
        *NullTarget = 'X';
    return DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

HWND CreateFaultingWindow()
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = FaultingWindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "ModuleTestFaultingWindow";
    RegisterClassA(&wc); // fails harmlessly when registered already
    HWND hWnd = CreateWindowA(wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    if (hWnd)
        PostMessageA(hWnd, WM_APP, 0, 0);
    return hWnd;
}

} // namespace

DWORD WINAPI RunThreadCall(void *pv)
{
    ThreadCall *p = static_cast<ThreadCall *>(pv);
    HWND hFaultingWindow = p->bFaultingWindow ? CreateFaultingWindow() : nullptr;
    HRESULT hrInit = E_FAIL;
    if (p->apartment == Apartment::SingleThreaded)
        hrInit = CoInitialize(nullptr);
    else if (p->apartment == Apartment::MultiThreaded)
        hrInit = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        fakes::ScopedSettingsStoreRegistration *pRegistration = nullptr;
        if (p->pStore) {
            pRegistration = new fakes::ScopedSettingsStoreRegistration(*p->pStore);
            p->hrStoreRegistered = pRegistration->Result();
        }
        fakes::FakeHtmlDialogServer *pHtml = nullptr;
        if (p->pHtmlOptions)
            pHtml = new fakes::FakeHtmlDialogServer(*p->pHtmlOptions);
        for (int i = 0; i < p->nRepeat; ++i) {
            // Every call of a run meets the faulting window.
            if (hFaultingWindow && i > 0)
                PostMessageA(hFaultingWindow, WM_APP, 0, 0);
            p->nVerdict = p->pfnVerdict(p->pMailItem, p->hSkipEvent, p->bQueryOnly);
            if (p->afterEachCall)
                p->afterEachCall(pHtml);
        }
        if (pHtml) {
            p->htmlResults = pHtml->Results();
            delete pHtml;
        }
        delete pRegistration;
    }
    if (hFaultingWindow)
        DestroyWindow(hFaultingWindow);
    // The call must leave the thread's COM state as it found it.
    if (p->apartment == Apartment::MultiThreaded) {
        // Still ours: S_FALSE. Torn down by a stray CoUninitialize: S_OK.
        p->hrInitAfter = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (SUCCEEDED(p->hrInitAfter))
            CoUninitialize();
        if (SUCCEEDED(hrInit))
            CoUninitialize();
    } else {
        // Once ours is undone, only an initialisation the call leaked
        // behind would make this S_FALSE.
        if (SUCCEEDED(hrInit))
            CoUninitialize();
        p->hrInitAfter = CoInitialize(nullptr);
        if (SUCCEEDED(p->hrInitAfter))
            CoUninitialize();
    }
    return 0;
}

MailRef MakeMail(const std::string &subject, const std::string &body, int nRecipients, LONG tSent)
{
    MailRef mail;
    mail.Attach(FakeMailItem::Create());
    FakeMailItem *pMail = mail.Get();
    std::string recipients;
    for (int i = 0; i < nRecipients; ++i)
        recipients += "friend" + std::to_string(i) + "@example.org;";
    pMail->SetText(MailPropertySubject, subject);
    pMail->SetText(MailPropertyBody, body);
    pMail->SetText(MailPropertyRecipients, recipients);
    pMail->SetTime(tSent);
    return mail;
}

} // namespace moduletest
