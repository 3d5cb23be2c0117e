// The prompt as part of the verdict call: it follows an alert for as long as
// the question is unanswered, a tick turns automatic clean on in the store,
// and it never changes the verdict of the call that asked it.
#include "alerting/auto_mode.h"
#include "fakes/auto_mode_state.h"
#include "fakes/fake_mail_item.h"
#include "fakes/fake_settings_store.h"
#include "module/exports.h"
#include "prompt_driver.h"
#include "resources/resource_ids.h"
#include "slide_test_support.h"
#include "common/tolvaran_dll.h"
#include "support/com_ptr.h"
#include "support/unique_resource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ravelgate;

namespace {

using fakes::AutoModeState;
using fakes::SettingsStoreState;
using prompttest::PromptThread;

// An e-mail to 12 recipients: over the default limit of 10, so every one is
// a detection whatever the history holds. Judged with whatever settings
// store the registry names.
int JudgeWormMailWithTheRegisteredStore(PFN_Ravelgate_IsPossibleFromWorm pfnVerdict, const char *pszSubject, LONG tSent,
                                        LONG bQueryOnly = 0)
{
    ravelgate::ComPtr<fakes::FakeMailItem> mail;
    mail.Attach(fakes::FakeMailItem::Create());
    fakes::FakeMailItem *pMail = mail.Get();
    std::string recipients;
    for (int i = 0; i < 12; ++i)
        recipients += "friend" + std::to_string(i) + "@example.org;";
    pMail->SetText(MailPropertySubject, pszSubject);
    pMail->SetText(MailPropertyBody, std::string("body of ") + pszSubject);
    pMail->SetText(MailPropertyRecipients, recipients);
    pMail->SetTime(tSent);
    return pfnVerdict(static_cast<IUnknown *>(pMail), nullptr, bQueryOnly);
}

// The same with the test's fake store.
int JudgeWormMail(PFN_Ravelgate_IsPossibleFromWorm pfnVerdict, SettingsStoreState *pStore, const char *pszSubject,
                  LONG tSent, LONG bQueryOnly = 0)
{
    fakes::ScopedSettingsStoreRegistration registration(*pStore);
    if (FAILED(registration.Result()))
        return -3;
    return JudgeWormMailWithTheRegisteredStore(pfnVerdict, pszSubject, tSent, bQueryOnly);
}

LONG WINAPI StaticVerdict(IUnknown *pMailItem, HANDLE hSkipEvent, LONG bQueryOnly)
{
    return Ravelgate_IsPossibleFromWorm(pMailItem, hSkipEvent, bQueryOnly);
}

std::vector<LONG> AutoCleanWrites(const SettingsStoreState &store)
{
    std::vector<LONG> writes;
    for (const SettingsStoreState::SetCall &call : store.setCalls) {
        if (call.key == RAVELGATE_KEY_AUTOCLEAN)
            writes.push_back(call.lVal);
    }
    return writes;
}

class PromptAfterAlert : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(Dll().pfnIsPossibleFromWorm, nullptr) << "Tolvaran.dll not loaded";
        ASSERT_TRUE(m_ui.Loaded()) << "fake UI library not built";
        ASSERT_TRUE(m_locator.Written());
        ASSERT_TRUE(m_autoMode.IsSaved());
        ASSERT_TRUE(m_history.IsOpen());
        m_history.Clear();
        // Other bits of the product's value, which the tick must keep.
        m_store.SetInt(RAVELGATE_KEY_AUTOCLEAN, 0x3);
    }
    void TearDown() override
    {
        m_history.Clear();
        Ravelgate_UnInitialize();
        Dll().pfnUnInitialize();
    }

    static const moduletest::TolvaranDll &Dll() { return moduletest::TolvaranDll::Get(); }

    // The verdict call through the DLL's export, on a thread of its own.
    std::function<int()> Detection(const char *pszSubject, LONG tSent, LONG bQueryOnly = 0,
                                   PFN_Ravelgate_IsPossibleFromWorm pfnVerdict = nullptr)
    {
        if (!pfnVerdict)
            pfnVerdict = Dll().pfnIsPossibleFromWorm;
        SettingsStoreState *pStore = &m_store;
        return [=] { return JudgeWormMail(pfnVerdict, pStore, pszSubject, tSent, bQueryOnly); };
    }

    void ExpectAnswered(const std::string &sCase)
    {
        DWORD dwType = 0;
        std::vector<BYTE> payload;
        ASSERT_TRUE(m_autoMode.ReadProtected(&dwType, &payload)) << sCase;
        EXPECT_EQ(payload, (std::vector<BYTE>{1, 0, 0, 0})) << sCase;
        EXPECT_NE(IsAutoModeSet(), 0) << sCase;
    }

    AutoModeState m_autoMode{AutoModeState::Absent};
    slidetest::FakeUi m_ui;
    // The module takes the UI library's folder from the registration.
    slidetest::LocatorRegistration m_locator{slidetest::BinFolder() + "\\fakeui\\Locator.dll"};
    moduletest::SharedHistory m_history;
    SettingsStoreState m_store;
};

TEST_F(PromptAfterAlert, ATickAfterTheFirstAlertTurnsAutomaticCleanOn)
{
    m_ui.Configure(slidetest::FakeUi::Answering(AlertAllow));
    PromptThread first(Detection("Look at this", 1000));
    HWND hDlg = first.WaitForPrompt();
    ASSERT_NE(hDlg, nullptr) << "no prompt after the alert";
    EXPECT_EQ(m_ui.State().nShowCalls, 1) << "the prompt came before the alert";
    // The alert is over: another process may alert while the prompt is up.
    // Made by the module with its own access list: opened, as another process would.
    const ravelgate::ScopedHandle alertMutex(OpenMutexA(SYNCHRONIZE, FALSE, "RAVELGATE_ALERT_MUTEX"));
    ASSERT_TRUE(alertMutex);
    EXPECT_EQ(WaitForSingleObject(alertMutex.Get(), 0), WAIT_OBJECT_0) << "alert mutex held during the prompt";
    ReleaseMutex(alertMutex.Get());
    EXPECT_TRUE(AutoCleanWrites(m_store).empty());

    prompttest::Click(hDlg, IDC_AUTOMODE_CHECK);
    prompttest::Click(hDlg, IDC_AUTOMODE_OK);
    int nVerdict = -2;
    ASSERT_TRUE(first.Join(&nVerdict));
    EXPECT_EQ(nVerdict, VerdictAllow) << "the prompt changed the alert's verdict";
    EXPECT_EQ(AutoCleanWrites(m_store), std::vector<LONG>{0x3 | RAVELGATE_AUTOCLEAN_BIT});
    EXPECT_GE(m_store.nSaveCalls, 1) << "automatic clean not saved";
    ExpectAnswered("after the tick");

    // From now on detections are answered without an alert or a prompt.
    PromptThread next(Detection("Look again", 9000));
    ASSERT_TRUE(next.Join(&nVerdict)) << "the next detection waited (for a prompt?)";
    EXPECT_EQ(nVerdict, VerdictStop);
    EXPECT_EQ(m_ui.State().nShowCalls, 1) << "alerted although automatic clean is on";
}

TEST_F(PromptAfterAlert, FollowsEveryAlertUntilAnswered)
{
    enum class Stored
    {
        ProtectedOne,
        ProtectedZero,
        PlainOne,
        Absent
    };
    struct
    {
        const char *pszName;
        Stored stored;
        bool bPrompt;
    } cases[] = {{"protected 1", Stored::ProtectedOne, false},
                 {"protected 0", Stored::ProtectedZero, true},
                 {"plain REG_DWORD 1", Stored::PlainOne, true},
                 {"absent", Stored::Absent, true}};
    const DWORD dwOne = 1;
    LONG tSent = 1000;
    for (const auto &c : cases) {
        switch (c.stored) {
        case Stored::ProtectedOne:
            ASSERT_EQ(m_autoMode.SetProtectedDword(1), 0u);
            break;
        case Stored::ProtectedZero:
            ASSERT_EQ(m_autoMode.SetProtectedDword(0), 0u);
            break;
        case Stored::PlainOne:
            ASSERT_EQ(m_autoMode.SetPlain(REG_DWORD, &dwOne, sizeof(dwOne)), 0u);
            break;
        case Stored::Absent:
            ASSERT_EQ(m_autoMode.SetAbsent(), 0u);
            break;
        }
        m_ui.Configure(slidetest::FakeUi::Answering(AlertStop)); // also clears its counts

        PromptThread call(Detection("Look at this", tSent += 100));
        int nVerdict = -2;
        if (c.bPrompt) {
            HWND hDlg = call.WaitForPrompt();
            ASSERT_NE(hDlg, nullptr) << c.pszName << ": no prompt";
            prompttest::Click(hDlg, IDC_AUTOMODE_OK); // box left clear
        }
        ASSERT_TRUE(call.Join(&nVerdict)) << c.pszName << ": a prompt is waiting";
        EXPECT_EQ(nVerdict, VerdictStop) << c.pszName;
        EXPECT_EQ(m_ui.State().nShowCalls, 1) << c.pszName;
        EXPECT_TRUE(AutoCleanWrites(m_store).empty()) << c.pszName << ": automatic clean without a tick";
        ExpectAnswered(c.pszName);

        // Answered now: the next alert comes alone.
        m_ui.Configure(slidetest::FakeUi::Answering(AlertAllow));
        PromptThread again(Detection("Look again", tSent += 100));
        ASSERT_TRUE(again.Join(&nVerdict)) << c.pszName << ": prompted a second time";
        EXPECT_EQ(nVerdict, VerdictAllow) << c.pszName;
        EXPECT_EQ(m_ui.State().nShowCalls, 1) << c.pszName;
    }
}

TEST_F(PromptAfterAlert, DecidedDetectionsAskNothing)
{
    struct
    {
        const char *pszName;
        LONG bQueryOnly;
        LONG nAutoClean;
        LONG nVerdict;
    } cases[] = {{"query only", 1, 0, VerdictReported}, {"automatic clean", 0, RAVELGATE_AUTOCLEAN_BIT, VerdictStop}};
    m_ui.Configure(slidetest::FakeUi::Answering(AlertAllow));
    for (const auto &c : cases) {
        m_store.SetInt(RAVELGATE_KEY_AUTOCLEAN, c.nAutoClean);
        PromptThread call(Detection("Look at this", 1000, c.bQueryOnly));
        int nVerdict = -2;
        ASSERT_TRUE(call.Join(&nVerdict)) << c.pszName << ": a prompt is waiting";
        EXPECT_EQ(nVerdict, c.nVerdict) << c.pszName;
        EXPECT_EQ(m_ui.State().nShowCalls, 0) << c.pszName;
        DWORD dwType = 0;
        std::vector<BYTE> raw;
        EXPECT_FALSE(m_autoMode.ReadRaw(&dwType, &raw)) << c.pszName << ": AutoMode written";
    }
}

// The module's code linked into this test, its resource library swapped for
// one without the prompt's template: the failed prompt is no tick.
TEST_F(PromptAfterAlert, PromptThatCannotBeShownTurnsNothingOn)
{
    prompttest::ResourceLibraryScope library("Hullpack.dll");
    ASSERT_NE(library.Get(), nullptr);
    m_ui.Configure(slidetest::FakeUi::Answering(AlertAllow));
    for (LONG tSent : {1000, 2000}) {
        PromptThread call(Detection("Look at this", tSent, 0, StaticVerdict));
        int nVerdict = -2;
        ASSERT_TRUE(call.Join(&nVerdict)) << "a prompt is waiting";
        EXPECT_EQ(nVerdict, VerdictAllow);
    }
    EXPECT_TRUE(AutoCleanWrites(m_store).empty()) << "a prompt never shown counted as a tick";
    DWORD dwType = 0;
    std::vector<BYTE> raw;
    EXPECT_FALSE(m_autoMode.ReadRaw(&dwType, &raw)) << "recorded as answered without being asked";
    // Both alerts reached the user.
    EXPECT_EQ(m_ui.State().nShowCalls, 2);
}

} // namespace

// A user who has never used the suite: no settings key at all, the real
// reference settings store registered. The tick must take effect there too,
// which it can only if the store gave the new user the product's values
// (the tick sets a bit of "HMO:AutoClean" and never creates it).
class FreshUserPrompt : public PromptAfterAlert
{
protected:
    static constexpr const char *SettingsKey = "Software\\Ravelgate\\Settings";

    void SetUp() override
    {
        PromptAfterAlert::SetUp();
        if (HasFatalFailure())
            return;
        LONG lError = RegDeleteKeyA(HKEY_CURRENT_USER, SettingsKey);
        ASSERT_TRUE(lError == ERROR_SUCCESS || lError == ERROR_FILE_NOT_FOUND) << lError;
        m_hStore.Attach(LoadLibraryA((slidetest::BinFolder() + "\\RavelSettings.dll").c_str()));
        ASSERT_NE(m_hStore.Get(), nullptr) << "RavelSettings.dll not built";
        auto pfnRegister = reinterpret_cast<HRESULT(WINAPI *)()>(
            reinterpret_cast<void *>(GetProcAddress(m_hStore.Get(), "DllRegisterServer")));
        ASSERT_NE(pfnRegister, nullptr);
        ASSERT_EQ(pfnRegister(), S_OK);
    }
    void TearDown() override
    {
        if (m_hStore) {
            auto pfnUnregister = reinterpret_cast<HRESULT(WINAPI *)()>(
                reinterpret_cast<void *>(GetProcAddress(m_hStore.Get(), "DllUnregisterServer")));
            if (pfnUnregister) {
                EXPECT_EQ(pfnUnregister(), S_OK);
            }
            m_hStore.Reset();
        }
        RegDeleteKeyA(HKEY_CURRENT_USER, SettingsKey);
        PromptAfterAlert::TearDown();
    }

    std::function<int()> DetectionWithTheRegisteredStore(const char *pszSubject, LONG tSent)
    {
        PFN_Ravelgate_IsPossibleFromWorm pfnVerdict = Dll().pfnIsPossibleFromWorm;
        return [=] { return JudgeWormMailWithTheRegisteredStore(pfnVerdict, pszSubject, tSent); };
    }

    static bool ReadAutoClean(DWORD *pdwValue)
    {
        DWORD cb = sizeof(*pdwValue);
        return RegGetValueA(HKEY_CURRENT_USER, SettingsKey, RAVELGATE_KEY_AUTOCLEAN, RRF_RT_REG_DWORD, nullptr,
                            pdwValue, &cb) == ERROR_SUCCESS;
    }

    ScopedLibrary m_hStore;
};

TEST_F(FreshUserPrompt, ATickTakesEffectForAUserWhoNeverUsedTheSuite)
{
    m_ui.Configure(slidetest::FakeUi::Answering(AlertAllow));
    PromptThread first(DetectionWithTheRegisteredStore("Look at this", 1000));
    HWND hDlg = first.WaitForPrompt();
    ASSERT_NE(hDlg, nullptr) << "no prompt after the alert";
    EXPECT_EQ(m_ui.State().nShowCalls, 1);
    prompttest::Click(hDlg, IDC_AUTOMODE_CHECK);
    prompttest::Click(hDlg, IDC_AUTOMODE_OK);
    int nVerdict = -2;
    ASSERT_TRUE(first.Join(&nVerdict));
    EXPECT_EQ(nVerdict, VerdictAllow) << "the prompt changed the alert's verdict";
    ExpectAnswered("after the tick");
    DWORD dwAutoClean = 0;
    ASSERT_TRUE(ReadAutoClean(&dwAutoClean)) << "the store never made the value the tick needs";
    EXPECT_EQ(dwAutoClean, static_cast<DWORD>(RAVELGATE_AUTOCLEAN_BIT));

    // The next worm-like e-mail is stopped without an alert.
    PromptThread next(DetectionWithTheRegisteredStore("Look again", 9000));
    ASSERT_TRUE(next.Join(&nVerdict)) << "the next detection waited (for a prompt?)";
    EXPECT_EQ(nVerdict, VerdictStop);
    EXPECT_EQ(m_ui.State().nShowCalls, 1) << "alerted although the user chose automatic handling";
}
