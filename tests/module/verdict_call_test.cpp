// The verdict call through the real Tolvaran.dll: when detection runs at
// all, what each outcome returns, what reaches the shared history, and how
// a mail item that faults or throws ends the call.
#include "detection/history_lock.h"
#include "fakes/foreign_object.h"
#include "module/exports.h"
#include "support/com_object.h"
#include "common/child_process.h"
#include "verdict_call_fixture.h"

#include <cstring>
#include <string>
#include <vector>

using namespace ravelgate;

namespace {

using fakes::FakeMailItem;
using fakes::MailFault;
using fakes::SettingsStoreState;
using namespace moduletest;

TEST_F(VerdictCallTest, SignalledSkipEventPassesWithoutAnyCheck)
{
    SettingsStoreState store;
    MailRef mail(MakeMail("Hello", "body", 12, 1000));
    ravelgate::ScopedHandle skip(CreateEventA(nullptr, TRUE, TRUE, nullptr));
    ASSERT_TRUE(skip);

    ThreadCall call;
    call.pMailItem = Unknown(mail);
    call.hSkipEvent = skip.Get();
    call.pStore = &store;
    ASSERT_TRUE(Run(call));
    skip.Reset();

    ASSERT_EQ(call.hrStoreRegistered, S_OK);
    EXPECT_EQ(call.nVerdict, VerdictAllow);
    EXPECT_EQ(store.nCreated, 0) << "the settings store was created";
    EXPECT_TRUE(store.getKeys.empty());
    EXPECT_TRUE(mail->Calls().empty()) << "the mail item was read";
    EXPECT_EQ(m_history.Count(), 0);
}

TEST_F(VerdictCallTest, NullOrUnsignalledSkipEventDoesNotSkip)
{
    ravelgate::ScopedHandle unsignalled(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(unsignalled);
    const HANDLE events[] = {nullptr, unsignalled.Get()};
    for (HANDLE hSkip : events) {
        m_history.Clear();
        SettingsStoreState store;
        MailRef mail(MakeMail("Quarterly report", "numbers", 1, 1000));
        ThreadCall call;
        call.pMailItem = Unknown(mail);
        call.hSkipEvent = hSkip;
        call.pStore = &store;
        ASSERT_TRUE(Run(call));

        EXPECT_EQ(call.nVerdict, VerdictAllow) << "event " << hSkip;
        ASSERT_FALSE(store.getKeys.empty()) << "settings not read, event " << hSkip;
        EXPECT_EQ(store.getKeys.front(), RAVELGATE_KEY_ENABLE);
        ASSERT_EQ(m_history.Count(), 1) << "e-mail not recorded, event " << hSkip;
        EXPECT_STREQ(m_history.Slot(0).szSubject, "Quarterly report");
        EXPECT_EQ(m_history.Slot(0).tSent, 1000);
        EXPECT_EQ(mail->RefCount(), 1) << "the call kept or dropped a reference";
    }
}

TEST_F(VerdictCallTest, MultithreadedApartmentLetsTheEmailGo)
{
    MailRef mail(MakeMail("Hello", "body", 12, 1000));
    ThreadCall call;
    call.pMailItem = Unknown(mail);
    call.apartment = Apartment::MultiThreaded;
    ASSERT_TRUE(Run(call));

    EXPECT_EQ(call.nVerdict, VerdictAllow);
    EXPECT_TRUE(mail->Calls().empty());
    EXPECT_EQ(m_history.Count(), 0);
    // Still exactly one initialisation of ours: the call uninitialised nothing.
    EXPECT_EQ(call.hrInitAfter, S_FALSE);
}

TEST_F(VerdictCallTest, DisabledFeatureAllowsAndRecordsNothing)
{
    SettingsStoreState store;
    store.SetInt(RAVELGATE_KEY_ENABLE, 0);
    MailRef mail(MakeMail("Hello", "body", 12, 1000));
    ThreadCall call;
    call.pMailItem = Unknown(mail);
    call.pStore = &store;
    call.nRepeat = 3;
    ASSERT_TRUE(Run(call));

    EXPECT_EQ(call.nVerdict, VerdictAllow);
    EXPECT_EQ(store.getKeys, std::vector<std::string>(3, RAVELGATE_KEY_ENABLE));
    EXPECT_TRUE(mail->Calls().empty());
    EXPECT_EQ(m_history.Count(), 0);
}

// A detection (12 recipients against the default limit of 10) that the
// caller or the settings have decided already: no alert may be attempted,
// which the held alert mutex would turn into a hang.
TEST_F(VerdictCallTest, DecidedDetectionsShowNoAlert)
{
    struct
    {
        const char *pszName;
        LONG bQueryOnly;
        LONG nAutoClean;
        LONG nVerdict;
        INT32 nRecorded;
    } cases[] = {
        {"query only with automatic clean", 1, RAVELGATE_AUTOCLEAN_BIT, VerdictReported, 0},
        {"query only", 1, 0, VerdictReported, 0},
        {"automatic clean", 0, RAVELGATE_AUTOCLEAN_BIT | 0x3, VerdictStop, 1},
    };
    HoldAlertMutex();
    for (const auto &c : cases) {
        m_history.Clear();
        SettingsStoreState store;
        store.SetInt(RAVELGATE_KEY_AUTOCLEAN, c.nAutoClean);
        MailRef mail(MakeMail("Look at this", "worm body", 12, 1000));
        ThreadCall call;
        call.pMailItem = Unknown(mail);
        call.bQueryOnly = c.bQueryOnly;
        call.pStore = &store;
        ASSERT_TRUE(Run(call)) << c.pszName << ": the call waited for the alert";
        EXPECT_EQ(call.nVerdict, c.nVerdict) << c.pszName;
        EXPECT_EQ(m_history.Count(), c.nRecorded) << c.pszName;
        EXPECT_TRUE(store.setCalls.empty()) << c.pszName;
    }
}

TEST_F(VerdictCallTest, MailItemsWithoutTextStillGoThroughTheHeuristics)
{
    ravelgate::ComPtr<fakes::ForeignObject> foreign;
    foreign.Attach(fakes::ForeignObject::Create());
    fakes::ForeignObject *pForeign = foreign.Get();
    IUnknown *const items[] = {nullptr, pForeign};
    for (IUnknown *pItem : items) {
        m_history.Clear();
        SettingsStoreState store; // holds no values: the defaults
        ThreadCall first;
        first.pMailItem = pItem;
        first.pStore = &store;
        ASSERT_TRUE(Run(first));
        EXPECT_EQ(first.nVerdict, VerdictAllow);
        // Recorded as an empty e-mail: no subject, no body checksum, no time.
        ASSERT_EQ(m_history.Count(), 1) << "item " << pItem;
        HistorySlot slot = m_history.Slot(0);
        EXPECT_EQ(slot.nSubjectLen, 0u);
        EXPECT_EQ(slot.dwBodyCrc, 0u);
        EXPECT_EQ(slot.tSent, 0);

        // Two e-mails without times are no time apart: the send-rate test fires.
        ThreadCall second;
        second.pMailItem = pItem;
        second.bQueryOnly = 1;
        second.pStore = &store;
        ASSERT_TRUE(Run(second));
        EXPECT_EQ(second.nVerdict, VerdictReported) << "item " << pItem;
        EXPECT_EQ(m_history.Count(), 1);
    }
    EXPECT_EQ(pForeign->RefCount(), 1);
}

TEST_F(VerdictCallTest, MissingSettingsStoreGivesTheDefaults)
{
    // Nothing registered for the store's class here: every key takes its
    // default. Recipient limit 10: 9 pass, 10 are reported.
    MailRef nine(MakeMail("Minutes", "meeting notes", 9, 1000));
    ThreadCall call;
    call.pMailItem = Unknown(nine);
    ASSERT_TRUE(Run(call));
    EXPECT_EQ(call.nVerdict, VerdictAllow);
    EXPECT_EQ(m_history.Count(), 1);

    MailRef ten(MakeMail("Party", "bring a friend", 10, 2000));
    ThreadCall query;
    query.pMailItem = Unknown(ten);
    query.bQueryOnly = 1;
    ASSERT_TRUE(Run(query));
    EXPECT_EQ(query.nVerdict, VerdictReported);

    // Default send rate: 2 e-mails within 3 seconds.
    MailRef soon(MakeMail("Party", "bring a friend", 1, 1003));
    ThreadCall rate;
    rate.pMailItem = Unknown(soon);
    rate.bQueryOnly = 1;
    ASSERT_TRUE(Run(rate));
    EXPECT_EQ(rate.nVerdict, VerdictReported);
}

TEST_F(VerdictCallTest, AlertThatCannotBeShownLetsTheEmailGo)
{
    // No UI library and no HTML dialog component are registered here.
    ravelgate::ScopedHandle alertMutex(CreateMutexA(nullptr, FALSE, "RAVELGATE_ALERT_MUTEX"));
    ASSERT_TRUE(alertMutex);
    SettingsStoreState store;
    MailRef mail(MakeMail("Look at this", "worm body", 12, 1000));
    ThreadCall call;
    call.pMailItem = Unknown(mail);
    call.pStore = &store;
    ASSERT_TRUE(Run(call));
    EXPECT_EQ(call.nVerdict, VerdictAllow);
    EXPECT_EQ(m_history.Count(), 1) << "recorded before the alert";
    // Released by the alert, not left to be abandoned by the ended thread.
    EXPECT_EQ(WaitForSingleObject(alertMutex.Get(), 0), WAIT_OBJECT_0);
    ReleaseMutex(alertMutex.Get());
}

// Another process of the same user that holds the stats mutex until told
// to let go (stats_holder.exe).
class StatsMutexHolder
{
public:
    StatsMutexHolder()
    {
        const std::string stem =
            "rg_stats_holder_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount());
        m_heldName = stem + "_held";
        m_releaseName = stem + "_release";
        m_hHeld.Attach(CreateEventA(nullptr, TRUE, FALSE, m_heldName.c_str()));
        m_hRelease.Attach(CreateEventA(nullptr, TRUE, FALSE, m_releaseName.c_str()));
    }
    ~StatsMutexHolder() { Release(); }
    StatsMutexHolder(const StatsMutexHolder &) = delete;
    StatsMutexHolder &operator=(const StatsMutexHolder &) = delete;

    // True once the other process owns the mutex.
    bool Take()
    {
        return m_hHeld && m_hRelease &&
               m_child.Start(SiblingPath("stats_holder.exe"), m_heldName + " " + m_releaseName) &&
               WaitForSingleObject(m_hHeld.Get(), 60000) == WAIT_OBJECT_0;
    }
    // True when the other process let go of the mutex and ended normally.
    bool Release()
    {
        if (m_bReleased || !m_child.Process())
            return m_bReleased;
        m_bReleased = true;
        SetEvent(m_hRelease.Get());
        DWORD dwExit = 1;
        return m_child.Finish(60000, &dwExit, nullptr) && dwExit == 0;
    }

private:
    std::string m_heldName;
    std::string m_releaseName;
    ravelgate::ScopedHandle m_hHeld;
    ravelgate::ScopedHandle m_hRelease;
    ChildProcess m_child;
    bool m_bReleased = false;
};

// Runs the call while the holder keeps the mutex; false when it did not
// return within dwLimitMs. Such a call is freed by ending the hold, so its
// thread is done before the test goes on.
bool RunWhileHeld(ThreadCall &call, StatsMutexHolder &holder, DWORD dwLimitMs)
{
    call.pfnVerdict = TolvaranDll::Get().pfnIsPossibleFromWorm;
    ravelgate::ScopedHandle thread(CreateThread(nullptr, 0, RunThreadCall, &call, 0, nullptr));
    if (!thread)
        return false;
    const DWORD dwWait = WaitForSingleObject(thread.Get(), dwLimitMs);
    if (dwWait != WAIT_OBJECT_0) {
        holder.Release();
        WaitForSingleObject(thread.Get(), INFINITE);
    }
    return dwWait == WAIT_OBJECT_0;
}

// Every account may take the stats mutex: a program that keeps it must not
// freeze the e-mail of every host. Each call waits one bound at most and is
// judged without the history; once the holder lets go, the history works
// again.
TEST_F(VerdictCallTest, StatsMutexHeldByAnotherProgramDelaysEachEmailOneBoundAtMost)
{
    SettingsStoreState store;
    store.SetInt(RAVELGATE_KEY_AUTOCLEAN, RAVELGATE_AUTOCLEAN_BIT); // a detection is verdict 2
    MailRef first(MakeMail("Status", "first body", 1, 1000));
    ThreadCall before;
    before.pMailItem = Unknown(first);
    before.pStore = &store;
    ASSERT_TRUE(Run(before));
    ASSERT_EQ(before.nVerdict, VerdictAllow);

    StatsMutexHolder holder;
    ASSERT_TRUE(holder.Take()) << "stats_holder.exe did not take the mutex";
    // One second after the first: with the history, the send-rate test
    // would stop both.
    struct
    {
        const char *pszName;
        int nRecipients;
        LONG nVerdict;
    } cases[] = {
        {"ordinary e-mail", 1, VerdictAllow},
        {"twelve recipients", 12, VerdictStop},
    };
    for (const auto &c : cases) {
        MailRef mail(MakeMail("Other news", "another body", c.nRecipients, 1001));
        ThreadCall call;
        call.pMailItem = Unknown(mail);
        call.pStore = &store;
        // The bound once, plus as much again for the rest of the call.
        ASSERT_TRUE(RunWhileHeld(call, holder, 2 * kStatsMutexWaitMs))
            << c.pszName << ": the call waited for the stats mutex beyond its bound";
        EXPECT_EQ(call.nVerdict, c.nVerdict) << c.pszName;
    }
    ASSERT_TRUE(holder.Release());

    EXPECT_EQ(m_history.Count(), 1) << "recorded without the stats mutex";
    MailRef after(MakeMail("Status", "third body", 1, 1002));
    ThreadCall next;
    next.pMailItem = Unknown(after);
    next.pStore = &store;
    ASSERT_TRUE(Run(next));
    EXPECT_EQ(next.nVerdict, VerdictStop) << "the send-rate test sees the history again";
    ASSERT_EQ(m_history.Count(), 2);
    EXPECT_EQ(m_history.Slot(1).tSent, 1002);
}

TEST_F(AlertFlowTest, TheUsersAnswerGivesTheVerdict)
{
    struct
    {
        LONG nAnswer;
        LONG nVerdict;
    } cases[] = {{AlertStop, VerdictStop}, {AlertAllow, VerdictAllow}};
    for (const auto &c : cases) {
        m_history.Clear();
        Configure(c.nAnswer, 0);
        SettingsStoreState store;
        MailRef mail(MakeMail("Look at this", "worm body", 12, 1000));
        ThreadCall call;
        call.pMailItem = Unknown(mail);
        call.pStore = &store;
        ASSERT_TRUE(Run(call));
        EXPECT_EQ(call.nVerdict, c.nVerdict) << "answer " << c.nAnswer;
        EXPECT_EQ(call.hrInitAfter, S_OK);
        EXPECT_EQ(m_history.Count(), 1);
    }
}

// A host's mail item that also hears how each verdict came about: the
// texts are the fake's, every OnVerdict is noted.
class ReportingMail final : public ravelgate::ComObject<ReportingMail, MailItem, VerdictEvents>
{
public:
    struct Told
    {
        LONG nVerdict, nHandling, nReason, nAnswer, hrAlert;
    };

    explicit ReportingMail(FakeMailItem *pTexts) { m_texts.Attach(pTexts); }
    HRESULT STDMETHODCALLTYPE GetText(LONG nPropertyId, char **ppszText, ULONG cbText) override
    {
        return m_texts->GetText(nPropertyId, ppszText, cbText);
    }
    HRESULT STDMETHODCALLTYPE GetTime(LONG *ptSent) override { return m_texts->GetTime(ptSent); }
    HRESULT STDMETHODCALLTYPE OnVerdict(LONG nVerdict, LONG nHandling, LONG nReason, LONG nAnswer,
                                        LONG hrAlert) override
    {
        told.push_back({nVerdict, nHandling, nReason, nAnswer, hrAlert});
        return S_OK;
    }
    using ComObject::RefCount;
    std::vector<Told> told;

private:
    friend class ravelgate::ComObject<ReportingMail, MailItem, VerdictEvents>;
    ~ReportingMail() = default;
    ravelgate::ComPtr<FakeMailItem> m_texts;
};

// Once per judged e-mail the host hears how the verdict came about, and
// above all when nobody could be asked: the verdict alone says "allow".
TEST_F(AlertFlowTest, TheHostIsToldHowTheVerdictCameAbout)
{
    struct
    {
        const char *pszCase;
        int nRecipients;
        LONG bQueryOnly;
        bool bAutoClean;
        bool bUiLibrary; // else no presenter is registered
        LONG nUiAnswer;
        LONG nVerdict;
        LONG nHandling;
        LONG nReason;
        LONG nAnswer;
        HRESULT hrAlert;
    } cases[] = {
        {"not flagged", 1, 0, false, true, AlertStop, VerdictAllow, VerdictHandlingNotFlagged, ReasonNone, 0, S_OK},
        {"query only", 12, 1, false, true, AlertStop, VerdictReported, VerdictHandlingReported, ReasonTooManyRecipients,
         0, S_OK},
        {"automatic", 12, 0, true, true, AlertAllow, VerdictStop, VerdictHandlingAutomatic, ReasonTooManyRecipients, 0,
         S_OK},
        {"answered", 12, 0, false, true, AlertStop, VerdictStop, VerdictHandlingAnswered, ReasonTooManyRecipients,
         AlertStop, S_OK},
        {"details without a dialog", 12, 0, false, true, AlertDetails, VerdictAllow, VerdictHandlingAnswered,
         ReasonTooManyRecipients, AlertDetails, REGDB_E_CLASSNOTREG},
        {"nobody asked", 12, 0, false, false, AlertStop, VerdictAllow, VerdictHandlingNotAsked, ReasonTooManyRecipients,
         0, REGDB_E_CLASSNOTREG},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pszCase);
        m_history.Clear();
        Configure(c.nUiAnswer, 0);
        if (!c.bUiLibrary)
            UnregisterUiLocator();
        SettingsStoreState store;
        if (c.bAutoClean)
            store.SetInt(RAVELGATE_KEY_AUTOCLEAN, RAVELGATE_AUTOCLEAN_BIT);
        ravelgate::ComPtr<ReportingMail> mail;
        mail.Attach(new ReportingMail(MakeMail("Look at this", "worm body", c.nRecipients, 1000).Detach()));
        ThreadCall call;
        call.pMailItem = static_cast<IUnknown *>(static_cast<MailItem *>(mail.Get()));
        call.bQueryOnly = c.bQueryOnly;
        call.pStore = &store;
        const bool bReturned = Run(call);
        if (!c.bUiLibrary) {
            ASSERT_TRUE(RegisterUiLocator(moduletest::BinFolder() + "fakeui\\Locator.dll"));
        }
        ASSERT_TRUE(bReturned);
        EXPECT_EQ(call.nVerdict, c.nVerdict);
        ASSERT_EQ(mail->told.size(), 1u);
        const ReportingMail::Told &told = mail->told[0];
        EXPECT_EQ(told.nVerdict, call.nVerdict);
        EXPECT_EQ(told.nHandling, c.nHandling);
        EXPECT_EQ(told.nReason, c.nReason);
        EXPECT_EQ(told.nAnswer, c.nAnswer);
        EXPECT_EQ(told.hrAlert, c.hrAlert);
        EXPECT_EQ(mail->RefCount(), 1) << "the module kept a reference";
    }
}

// "Details" on the slide alert goes on to the HTML alert dialog, whose
// answer then decides; the page read the e-mail through the module's object.
TEST_F(AlertFlowTest, DetailsGoOnToTheHtmlDialogWhoseAnswerDecides)
{
    struct
    {
        DWORD dwHtmlAnswer;
        LONG nVerdict;
    } cases[] = {{AlertStop, VerdictStop}, {AlertDetails, VerdictAllow}, {AlertAllow, VerdictAllow}};
    for (const auto &c : cases) {
        m_history.Clear();
        Configure(AlertDetails, 0);
        fakes::FakeHtmlOptions html;
        html.dwExitCode = c.dwHtmlAnswer;
        SettingsStoreState store;
        MailRef mail(MakeMail("Look at this", "worm body", 12, 1000));
        ThreadCall call;
        call.pMailItem = Unknown(mail);
        call.pStore = &store;
        call.pHtmlOptions = &html;
        ASSERT_TRUE(Run(call));
        EXPECT_EQ(call.nVerdict, c.nVerdict) << "HTML answer " << c.dwHtmlAnswer;
        EXPECT_TRUE(call.htmlResults.bEventFired);
        ASSERT_TRUE(call.htmlResults.bEmailInfoRead);
        EXPECT_EQ(call.htmlResults.sTexts[1], L"Look at this"); // 2002, the subject
        EXPECT_FALSE(call.htmlResults.sTexts[3].empty());       // 2004, the caption
        EXPECT_EQ(call.htmlResults.nInstancesAlive, 0);
        EXPECT_EQ(call.hrInitAfter, S_OK);
    }
}

// The verdict call loads the icon set before each alert: a host that never
// initialises the module, or uninitialises it again, still shows every image.
TEST_F(AlertFlowTest, EveryAlertCarriesItsImagesWithoutInitialize)
{
    const auto pfnGetState = moduletest::ProcAddress<PFN_FakeUi_GetState>(m_hUi.Get(), "FakeUi_GetState");
    ASSERT_NE(pfnGetState, nullptr);
    struct
    {
        const char *pszName;
        bool bInitializeFirst;
    } cases[] = {{"never initialised", false}, {"initialised, then uninitialised", true}};
    LONG tSent = 1000;
    for (const auto &c : cases) {
        m_history.Clear();
        Dll().pfnUnInitialize(); // no icon set left from an earlier call
        if (c.bInitializeFirst) {
            Dll().pfnInitialize();
            Dll().pfnUnInitialize();
        }
        Configure(AlertAllow, 0);
        SettingsStoreState store;
        MailRef mail(MakeMail("Look at this", "worm body", 12, tSent += 1000));
        ThreadCall call;
        call.pMailItem = Unknown(mail);
        call.pStore = &store;
        ASSERT_TRUE(Run(call)) << c.pszName;
        EXPECT_EQ(call.nVerdict, VerdictAllow) << c.pszName;

        FakeUiState state = {};
        pfnGetState(&state);
        ASSERT_EQ(state.nShowCalls, 1) << c.pszName;
        EXPECT_NE(state.hPicture, nullptr) << c.pszName;
        EXPECT_NE(state.hLargeIcon, nullptr) << c.pszName;
        ASSERT_EQ(state.nButtons, FakeUiMaxButtons) << c.pszName;
        for (int i = 0; i < FakeUiMaxButtons; ++i)
            EXPECT_NE(state.aButtons[i].hIcon, nullptr) << c.pszName << ", button " << i;
    }
}

TEST_F(AlertFlowTest, FaultWhileTheAlertIsUpReleasesTheAlertMutex)
{
    ravelgate::ScopedHandle alertMutex(CreateMutexA(nullptr, FALSE, "RAVELGATE_ALERT_MUTEX"));
    ASSERT_TRUE(alertMutex);
    Configure(AlertAllow, 3000); // the answer would come long after the fault
    SettingsStoreState store;
    MailRef mail(MakeMail("Look at this", "worm body", 12, 1000));
    ThreadCall call;
    call.pMailItem = Unknown(mail);
    call.pStore = &store;
    call.bFaultingWindow = true;
    ASSERT_TRUE(Run(call));
    EXPECT_EQ(call.nVerdict, VerdictNone);
    EXPECT_EQ(call.hrInitAfter, S_OK);
    // Owned by the ended thread it would now read as abandoned.
    EXPECT_EQ(WaitForSingleObject(alertMutex.Get(), 0), WAIT_OBJECT_0);
    ReleaseMutex(alertMutex.Get());
    alertMutex.Reset();

    // The next e-mail alerts normally.
    Configure(AlertStop, 0);
    MailRef next(MakeMail("Look again", "other body", 12, 9000));
    ThreadCall later;
    later.pMailItem = Unknown(next);
    later.pStore = &store;
    ASSERT_TRUE(Run(later));
    EXPECT_EQ(later.nVerdict, VerdictStop);
}

enum class Breaks
{
    AccessViolation,  // through the DLL
    ForeignException, // an MSVC-style C++ exception, through the DLL
    CppException      // our own runtime's exception, through the module linked in
};

struct FaultCase
{
    const char *pszName;
    LONG nPropertyId; // 0: GetTime
    Breaks breaks;
};

// A C++ exception cannot unwind from this test binary's runtime into the
// DLL's (each links its own copy statically), so a throwing mail item is
// judged by the module's code linked into this test.
LONG WINAPI StaticVerdict(IUnknown *pMailItem, HANDLE hSkipEvent, LONG bQueryOnly)
{
    return Ravelgate_IsPossibleFromWorm(pMailItem, hSkipEvent, bQueryOnly);
}

class VerdictCallFaultTest : public VerdictCallTest, public ::testing::WithParamInterface<FaultCase>
{
protected:
    void TearDown() override
    {
        m_pMail.Reset();
        VerdictCallTest::TearDown();
    }

    // A call on a single-threaded thread with the store registered; the
    // thread's COM state is checked afterwards.
    ThreadCall MakeCall()
    {
        const FaultCase &c = GetParam();
        if (!m_pMail) {
            const MailFault fault = c.breaks == Breaks::CppException      ? MailFault::Throw
                                    : c.breaks == Breaks::AccessViolation ? MailFault::NullWrite
                                                                          : MailFault::ForeignThrow;
            MailRef fake = MakeMail("Hello", "body", 12, 1000);
            if (c.nPropertyId)
                fake->SetTextFault(c.nPropertyId, fault);
            else
                fake->SetTimeFault(fault);
            m_pMail.Attach(static_cast<IUnknown *>(fake.Detach()));
        }
        ThreadCall call;
        call.pfnVerdict = c.breaks == Breaks::CppException ? StaticVerdict : nullptr;
        call.pMailItem = m_pMail.Get();
        call.pStore = &m_store;
        return call;
    }

    ravelgate::ComPtr<IUnknown> m_pMail;
    SettingsStoreState m_store;
};

TEST_P(VerdictCallFaultTest, EndsTheCallInOrder)
{
    ravelgate::ScopedHandle alertMutex(CreateMutexA(nullptr, FALSE, "RAVELGATE_ALERT_MUTEX"));
    ASSERT_TRUE(alertMutex);

    ThreadCall call = MakeCall();
    ASSERT_TRUE(Run(call));
    EXPECT_EQ(call.nVerdict, VerdictNone);
    EXPECT_EQ(call.hrInitAfter, S_OK) << "COM left initialised on the thread";
    EXPECT_EQ(m_history.Count(), 0);
    EXPECT_EQ(WaitForSingleObject(alertMutex.Get(), 0), WAIT_OBJECT_0) << "alert mutex left owned";
    ReleaseMutex(alertMutex.Get());
}

TEST_P(VerdictCallFaultTest, FreesTheEmailRecordEveryTime)
{
    // Each interrupted call has allocated the record and at least one
    // 4096-byte text; freed on the way out, repeated calls do not add up.
    constexpr int nCalls = 40;
    ThreadCall warm = MakeCall();
    ASSERT_TRUE(Run(warm));
    SIZE_T nBefore = moduletest::CrtHeapBytesInUse();
    ASSERT_NE(nBefore, 0u);
    ThreadCall repeated = MakeCall();
    repeated.nRepeat = nCalls;
    ASSERT_TRUE(Run(repeated));
    SIZE_T nAfter = moduletest::CrtHeapBytesInUse();
    EXPECT_EQ(repeated.nVerdict, VerdictNone);
    EXPECT_LT(nAfter, nBefore + nCalls * 4096 / 2)
        << "heap grew by " << (nAfter - nBefore) << " bytes over " << nCalls << " calls";
}

TEST_P(VerdictCallFaultTest, LaterCallsStillWork)
{
    ThreadCall broken = MakeCall();
    ASSERT_TRUE(Run(broken));
    ASSERT_EQ(broken.nVerdict, VerdictNone);

    MailRef good(MakeMail("Fine", "all fine", 1, 5000));
    ThreadCall later;
    later.pfnVerdict = broken.pfnVerdict;
    later.pMailItem = Unknown(good);
    later.pStore = &m_store;
    ASSERT_TRUE(Run(later));
    EXPECT_EQ(later.nVerdict, VerdictAllow);
    EXPECT_EQ(later.hrInitAfter, S_OK);
    ASSERT_EQ(m_history.Count(), 1);
    EXPECT_STREQ(m_history.Slot(0).szSubject, "Fine");
}

const FaultCase FaultCases[] = {
    {"AccessViolationInBody", MailPropertyBody, Breaks::AccessViolation},
    {"AccessViolationInRecipients", MailPropertyRecipients, Breaks::AccessViolation},
    {"AccessViolationInTime", 0, Breaks::AccessViolation},
    {"ForeignExceptionInSubject", MailPropertySubject, Breaks::ForeignException},
    {"CppExceptionInBody", MailPropertyBody, Breaks::CppException},
    {"CppExceptionInTime", 0, Breaks::CppException},
};

INSTANTIATE_TEST_SUITE_P(Cases, VerdictCallFaultTest, ::testing::ValuesIn(FaultCases),
                         [](const ::testing::TestParamInfo<FaultCase> &info) {
                             return std::string(info.param.pszName);
                         });

} // namespace
