// The verdict call's test set-up, shared by the suites that call the real
// Tolvaran.dll: one call on a thread of its own with the fakes registered
// there, the fixture that clears the shared history, and the one that puts
// the fake UI library where the module finds it.
#pragma once

#include "fakes/auto_mode_state.h"
#include "fakes/fake_mail_item.h"
#include "fakes_html/fake_html_dialog.h"
#include "fakes/fake_settings_store.h"
#include "fake_ui.h"
#include "module/exports.h"
#include "common/class_registry.h"
#include "common/test_mail.h"
#include "common/tolvaran_dll.h"
#include "support/com_ptr.h"
#include "support/unique_resource.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace moduletest {

constexpr DWORD CallTimeoutMs = 30000;

enum class Apartment
{
    None,
    SingleThreaded,
    MultiThreaded
};

// One verdict call on a thread of its own, in the apartment asked for, with
// the fake settings store registered there when one is given.
struct ThreadCall
{
    PFN_Ravelgate_IsPossibleFromWorm pfnVerdict = nullptr;
    IUnknown *pMailItem = nullptr;
    HANDLE hSkipEvent = nullptr;
    LONG bQueryOnly = 0;
    Apartment apartment = Apartment::SingleThreaded;
    fakes::SettingsStoreState *pStore = nullptr;
    int nRepeat = 1;
    DWORD dwTimeoutMs = CallTimeoutMs; // for all nRepeat calls together
    bool bFaultingWindow = false;      // a window of the thread that faults on a posted WM_APP
    // When set, the fake HTML dialog component is registered on the thread
    // with these options; what it saw comes back in htmlResults.
    const fakes::FakeHtmlOptions *pHtmlOptions = nullptr;
    fakes::FakeHtmlResults htmlResults;
    // Run on the call's thread after each call, with the HTML component's
    // server when there is one: lets a long run forget what the fakes
    // recorded, so their notes do not read as the module's memory.
    std::function<void(fakes::FakeHtmlDialogServer *)> afterEachCall;

    LONG nVerdict = -1;
    HRESULT hrStoreRegistered = S_OK;
    HRESULT hrInitAfter = E_FAIL; // the thread's next initialisation after the call
};

// The thread procedure of a ThreadCall.
DWORD WINAPI RunThreadCall(void *pv);

using MailRef = ravelgate::ComPtr<fakes::FakeMailItem>;

inline IUnknown *Unknown(const MailRef &mail)
{
    return static_cast<IUnknown *>(mail.Get());
}

class VerdictCallTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(Dll().pfnIsPossibleFromWorm, nullptr) << "Tolvaran.dll not loaded";
        ASSERT_TRUE(m_history.IsOpen());
        m_history.Clear();
    }
    void TearDown() override
    {
        if (m_hAlertMutex) {
            ReleaseMutex(m_hAlertMutex.Get());
            m_hAlertMutex.Reset();
        }
        m_history.Clear();
        // Both copies of the module let go of the region, so a later test
        // in this process can see it disappear.
        Ravelgate_UnInitialize();
        Dll().pfnUnInitialize();
    }

    static const TolvaranDll &Dll() { return TolvaranDll::Get(); }

    // Runs the call on its own thread; false when it did not return in time.
    bool Run(ThreadCall &call)
    {
        if (!call.pfnVerdict)
            call.pfnVerdict = Dll().pfnIsPossibleFromWorm;
        const ravelgate::ScopedHandle thread(CreateThread(nullptr, 0, RunThreadCall, &call, 0, nullptr));
        if (!thread)
            return false;
        DWORD dwWait = WaitForSingleObject(thread.Get(), call.dwTimeoutMs);
        if (dwWait != WAIT_OBJECT_0 && m_hAlertMutex) {
            // It is waiting for the alert: let it go so the thread can end.
            ReleaseMutex(m_hAlertMutex.Get());
            m_hAlertMutex.Reset();
            WaitForSingleObject(thread.Get(), CallTimeoutMs);
        }
        return dwWait == WAIT_OBJECT_0;
    }

    // Holds the alert mutex: a call that tries to alert now blocks.
    void HoldAlertMutex()
    {
        m_hAlertMutex.Attach(CreateMutexA(nullptr, FALSE, "RAVELGATE_ALERT_MUTEX"));
        ASSERT_TRUE(m_hAlertMutex);
        ASSERT_EQ(WaitForSingleObject(m_hAlertMutex.Get(), 0), WAIT_OBJECT_0);
    }

    // Answered, so no alert of these tests is followed by the modal prompt.
    fakes::AutoModeState m_autoMode{fakes::AutoModeState::Answered};
    SharedHistory m_history;
    ravelgate::ScopedHandle m_hAlertMutex;
};

// The alert through the fake UI library, found like the suite's through
// the locator class's registration.
class AlertFlowTest : public VerdictCallTest
{
protected:
    void SetUp() override
    {
        VerdictCallTest::SetUp();
        const std::string folder = moduletest::BinFolder() + "fakeui\\";
        // Kept loaded by us, so its configuration outlives each alert's unload.
        m_hUi.Attach(LoadLibraryA((folder + RAVELGATE_UI_LIBRARY_NAME).c_str()));
        ASSERT_NE(m_hUi.Get(), nullptr) << "fake UI library not built";
        m_pfnConfigure = moduletest::ProcAddress<PFN_FakeUi_Configure>(m_hUi.Get(), "FakeUi_Configure");
        ASSERT_NE(m_pfnConfigure, nullptr);

        const std::string server = folder + "Locator.dll"; // the folder is what counts
        ASSERT_TRUE(RegisterUiLocator(server));
    }
    void TearDown() override
    {
        UnregisterUiLocator();
        m_hUi.Reset();
        VerdictCallTest::TearDown();
    }

    void Configure(LONG nAnswer, DWORD dwDelayMs)
    {
        FakeUiConfig config = {};
        config.anAnswers[0] = nAnswer;
        config.nAnswers = 1;
        config.dwDelayMs = dwDelayMs;
        lstrcpyA(config.szTag, "ui");
        m_pfnConfigure(&config);
    }

    ravelgate::ScopedLibrary m_hUi;
    PFN_FakeUi_Configure m_pfnConfigure = nullptr;
};

} // namespace moduletest
