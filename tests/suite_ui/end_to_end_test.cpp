// One alert through the real Tolvaran.dll with the real UI library found
// through its own registration: a detection shows the slide alert with the
// resource library's texts, and its stop button gives verdict 2.
#include "fakes/auto_mode_state.h"
#include "fakes/fake_mail_item.h"
#include "fakes/fake_settings_store.h"
#include "common/screenshot.h"
#include "common/tolvaran_dll.h"
#include "support/com_ptr.h"
#include "support/unique_resource.h"
#include "ui_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace uitest;

// Carries the call's arguments to RunVerdict and its verdict back. nVerdict keeps -1 until the
// call returns, so a failure message can show that no verdict came.
struct VerdictThread
{
    IUnknown *pMailItem = nullptr;
    fakes::SettingsStoreState *pStore = nullptr;
    LONG nVerdict = -1;
};

// Makes the verdict call on a thread of its own, because the call does not return before the alert
// is answered and the test's thread has to give that answer.
DWORD WINAPI RunVerdict(void *pv)
{
    VerdictThread *p = static_cast<VerdictThread *>(pv);
    // COM is initialised per thread, so the test's own thread cannot do it for this one. The inner
    // block ends the store's registration before CoUninitialize.
    const HRESULT hrInit = CoInitialize(nullptr);
    {
        fakes::ScopedSettingsStoreRegistration registration(*p->pStore);
        p->nVerdict = moduletest::TolvaranDll::Get().pfnIsPossibleFromWorm(p->pMailItem, nullptr, 0);
    }
    // S_FALSE, already initialised, counts as success too and needs its own CoUninitialize.
    if (SUCCEEDED(hrInit))
        CoUninitialize();
    return 0;
}

// Reads the expected text from the resource library itself, so the test holds no copy of the
// wording. A missing library or string gives an empty text.
std::string ResourceText(UINT nId)
{
    // Loaded as a data file, the library runs no code but still serves LoadStringA.
    const ravelgate::ScopedLibrary hResources(
        LoadLibraryExA((moduletest::BinFolder() + "Ravelpack.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    char szText[512] = {};
    if (hResources)
        LoadStringA(hResources.Get(), nId, szText, sizeof szText);
    return szText;
}

TEST(SlideAlertEndToEndTest, StopOnTheRealSlideAlertGivesVerdictTwo)
{
    ASSERT_NE(moduletest::TolvaranDll::Get().pfnIsPossibleFromWorm, nullptr) << "Tolvaran.dll not loaded";
    fakes::AutoModeState autoMode(fakes::AutoModeState::Answered);
    ASSERT_TRUE(autoMode.IsSaved());
    LocatorKeySnapshot savedLocator;

    // Registered by the library itself, then let go: the module loads it anew.
    {
        const ravelgate::ScopedLibrary library(LoadLibraryA(TessaranPath().c_str()));
        ASSERT_TRUE(library);
        auto pfnRegister = reinterpret_cast<HRESULT(WINAPI *)()>(
            reinterpret_cast<void *>(GetProcAddress(library.Get(), "DllRegisterServer")));
        ASSERT_NE(pfnRegister, nullptr);
        ASSERT_EQ(pfnRegister(), S_OK);
    }

    moduletest::SharedHistory history;
    ASSERT_TRUE(history.IsOpen());
    history.Clear();

    ravelgate::ComPtr<fakes::FakeMailItem> mail;
    mail.Attach(fakes::FakeMailItem::Create());
    fakes::FakeMailItem *pMail = mail.Get();
    std::string recipients;
    for (int i = 0; i < 12; ++i)
        recipients += "friend" + std::to_string(i) + "@example.org;";
    pMail->SetText(MailPropertySubject, "Look at this");
    pMail->SetText(MailPropertyBody, "worm body");
    pMail->SetText(MailPropertyRecipients, recipients);
    pMail->SetTime(1000);
    pMail->SetText(MailPropertySendingProgram, "a mail client on 127.0.0.1:54321");

    fakes::SettingsStoreState store; // defaults: more than 10 recipients is a detection
    VerdictThread call;
    call.pMailItem = static_cast<IUnknown *>(pMail);
    call.pStore = &store;
    DWORD dwThreadId = 0;
    const ravelgate::ScopedHandle thread(CreateThread(nullptr, 0, RunVerdict, &call, 0, &dwThreadId));
    ASSERT_TRUE(thread);

    HWND hAlert = nullptr;
    const DWORD tStart = GetTickCount();
    while (!hAlert && GetTickCount() - tStart < 20000 && WaitForSingleObject(thread.Get(), 0) == WAIT_TIMEOUT) {
        std::vector<HWND> windows = ThreadWindows(dwThreadId);
        if (!windows.empty())
            hAlert = windows.front();
        else
            Sleep(20);
    }
    ASSERT_NE(hAlert, nullptr) << "no alert appeared; verdict " << call.nVerdict;
    EXPECT_TRUE(WaitUntilSettled(hAlert));
    const AlertView view = Inspect(hAlert);
    EXPECT_TRUE(view.nExStyle & WS_EX_TOPMOST);

    ASSERT_EQ(view.texts.size(), 3u);
    EXPECT_EQ(view.texts[0].text, ResourceText(1));
    EXPECT_NE(view.texts[1].text.find("\"Look at this\""), std::string::npos) << view.texts[1].text;
    EXPECT_NE(view.texts[1].text.find("12"), std::string::npos) << view.texts[1].text;
    // Who sends, on a line of its own before the second text.
    EXPECT_EQ(view.texts[2].text, "Sent by: a mail client on 127.0.0.1:54321\r\n" + ResourceText(3));
    EXPECT_NE(SaveWindowScreenshot(hAlert, "slide-alert-names-the-program"), "");
    ASSERT_EQ(view.buttons.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(view.buttons[i].text, ResourceText(4 + i)) << "button " << i;

    ASSERT_TRUE(ClickButton(view.buttons[0].hWnd)); // stop this e-mail
    const DWORD dwWait = WaitForSingleObject(thread.Get(), 30000);
    ASSERT_EQ(dwWait, WAIT_OBJECT_0) << "the verdict call did not return";
    EXPECT_EQ(call.nVerdict, 2);
    EXPECT_FALSE(IsWindow(hAlert));
    EXPECT_EQ(GetModuleHandleA(TessaranPath().c_str()), nullptr) << "the UI library stayed loaded";
    EXPECT_EQ(history.Count(), 1);

    history.Clear();
    mail.Reset();
    moduletest::TolvaranDll::Get().pfnUnInitialize();
}

} // namespace
