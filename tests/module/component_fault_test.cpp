// A processor fault inside any foreign component the verdict call calls:
// the call ends with no verdict and gives back everything it held (the
// component's objects, the UI library, the layout copy, both mutexes,
// memory and handles), and the next e-mail is judged and alerted normally.
#include "verdict_call_fixture.h"

#include <cstdio>
#include <memory>
#include <string>

#include "support/unique_resource.h"

namespace {

using namespace moduletest;
using fakes::MailFault;
using fakes::SettingsStoreState;
using StoreFault = fakes::SettingsStoreState::Fault;

// Calls per fault point in the long run that must leave memory and handles
// where they were.
constexpr int LongRunCalls = 1000;
constexpr DWORD LongRunTimeoutMs = 150000;
// Far beyond any test: an alert cut short never answers later.
constexpr DWORD NeverAnswerMs = 600000;

// What one fault point changes in the fakes before the call.
struct FaultSetup
{
    SettingsStoreState &store;
    fakes::FakeMailItem &mail;
    FakeUiConfig &ui;
    fakes::FakeHtmlOptions &html;
    bool &bFaultingWindow;
};

struct FaultPoint
{
    const char *pszName;
    void (*arrange)(FaultSetup &);
};

void StoreFaultsAt(FaultSetup &s, StoreFault at, const char *pszKey = "")
{
    s.store.faultAt = at;
    s.store.faultKey = pszKey;
}

// The slide alert cannot start, so the HTML dialog's calls are the first
// the component receives.
void DialogOnly(FaultSetup &s, const char *pszFaultIn)
{
    s.ui.nInitResult = 1;
    s.html.sFaultIn = pszFaultIn;
}

const FaultPoint FaultPoints[] = {
    {"StoreCreation", [](FaultSetup &s) { StoreFaultsAt(s, StoreFault::Create); }},
    {"StoreSetHostNames", [](FaultSetup &s) { StoreFaultsAt(s, StoreFault::SetHostNames); }},
    {"StoreGetEnable", [](FaultSetup &s) { StoreFaultsAt(s, StoreFault::GetValue, RAVELGATE_KEY_ENABLE); }},
    {"StoreGetAutoClean", [](FaultSetup &s) { StoreFaultsAt(s, StoreFault::GetValue, RAVELGATE_KEY_AUTOCLEAN); }},
    {"StoreGetPattern", [](FaultSetup &s) { StoreFaultsAt(s, StoreFault::GetValue, RAVELGATE_KEY_PATTERN); }},
    {"StoreGetMinTimeLimit", [](FaultSetup &s) { StoreFaultsAt(s, StoreFault::GetValue, RAVELGATE_KEY_MINTIMELIMIT); }},
    {"StoreGetMaxRecipients", [](FaultSetup &s) { StoreFaultsAt(s, StoreFault::GetValue, RAVELGATE_KEY_MAXRCPT); }},
    {"StoreGetThenRelease",
     [](FaultSetup &s) {
         StoreFaultsAt(s, StoreFault::GetValue, RAVELGATE_KEY_PATTERN);
         s.store.bFaultInRelease = true;
     }},
    {"MailQuery", [](FaultSetup &s) { s.mail.SetQueryFault(MailFault::NullWrite); }},
    {"MailBody", [](FaultSetup &s) { s.mail.SetTextFault(MailPropertyBody, MailFault::NullWrite); }},
    {"MailSubject", [](FaultSetup &s) { s.mail.SetTextFault(MailPropertySubject, MailFault::NullWrite); }},
    {"MailRecipients", [](FaultSetup &s) { s.mail.SetTextFault(MailPropertyRecipients, MailFault::NullWrite); }},
    {"MailTime", [](FaultSetup &s) { s.mail.SetTimeFault(MailFault::NullWrite); }},
    {"InitTessaran", [](FaultSetup &s) { s.ui.nFaultIn = FakeUiFaultInit; }},
    {"ShowAlertWindow", [](FaultSetup &s) { s.ui.nFaultIn = FakeUiFaultShow; }},
    {"LayoutExtractDuringSlideAlert", [](FaultSetup &s) { s.html.sFaultIn = "ExtractResource"; }},
    {"WindowDuringSlideAlert",
     [](FaultSetup &s) {
         s.ui.dwDelayMs = NeverAnswerMs;
         s.bFaultingWindow = true;
     }},
    {"DialogCreateInstance", [](FaultSetup &s) { DialogOnly(s, "CreateInstance"); }},
    {"DialogSetEventSink", [](FaultSetup &s) { DialogOnly(s, "SetEventSink"); }},
    {"DialogSetProperty", [](FaultSetup &s) { DialogOnly(s, "SetProperty"); }},
    {"DialogExtractResource", [](FaultSetup &s) { DialogOnly(s, "ExtractResource"); }},
    {"DialogSetOption", [](FaultSetup &s) { DialogOnly(s, "SetOption"); }},
    {"DialogSetApplicationPath", [](FaultSetup &s) { DialogOnly(s, "SetApplicationPath"); }},
    {"DialogCreate", [](FaultSetup &s) { DialogOnly(s, "Create"); }},
    {"DialogNavigate", [](FaultSetup &s) { DialogOnly(s, "Navigate"); }},
    {"DialogSinkCaller", [](FaultSetup &s) { DialogOnly(s, "SinkCaller"); }},
    {"DialogWindow", [](FaultSetup &s) { DialogOnly(s, "WindowProc"); }},
    {"DialogSetPropertyThenRelease",
     [](FaultSetup &s) {
         DialogOnly(s, "SetProperty");
         s.html.bFaultInRelease = true;
     }},
    {"DetailsThenDialogWindow",
     [](FaultSetup &s) {
         s.ui.anAnswers[0] = AlertDetails;
         s.html.sFaultIn = "WindowProc";
     }},
};

// The process's private bytes and open handles.
struct ProcessFigures
{
    SIZE_T nHeapBytes;
    SIZE_T nPrivateBytes;
    DWORD nHandles;
};

// Committed private pages, summed from the address space itself.
SIZE_T PrivateBytes()
{
    SIZE_T nBytes = 0;
    MEMORY_BASIC_INFORMATION info;
    for (const char *p = nullptr; VirtualQuery(p, &info, sizeof info) == sizeof info;
         p = static_cast<const char *>(info.BaseAddress) + info.RegionSize) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE)
            nBytes += info.RegionSize;
        if (static_cast<const char *>(info.BaseAddress) + info.RegionSize < p)
            break;
    }
    return nBytes;
}

// Open handles, found by asking about every handle value in turn: the
// process handle count is not answered everywhere.
DWORD OpenHandles()
{
    constexpr ULONG_PTR HighestHandle = 0x10000;
    DWORD nCount = 0;
    for (ULONG_PTR h = 4; h < HighestHandle; h += 4) {
        DWORD dwFlags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(h), &dwFlags))
            ++nCount;
    }
    return nCount;
}

ProcessFigures MeasureProcess()
{
    ProcessFigures figures = {};
    figures.nHeapBytes = CrtHeapBytesInUse();
    figures.nPrivateBytes = PrivateBytes();
    figures.nHandles = OpenHandles();
    return figures;
}

// The layout copies of the alert in the temporary folder.
int CountLayoutCopies()
{
    char szFolder[MAX_PATH];
    const DWORD nFolder = GetTempPathA(sizeof szFolder, szFolder);
    if (nFolder == 0 || nFolder >= sizeof szFolder)
        return -1;
    const std::string pattern = std::string(szFolder) + "vxm*";
    WIN32_FIND_DATAA found;
    const ravelgate::ScopedFindHandle hFind(FindFirstFileA(pattern.c_str(), &found));
    if (!hFind)
        return 0;
    int nCount = 0;
    do
        ++nCount;
    while (FindNextFileA(hFind.Get(), &found));
    return nCount;
}

// True when nobody owns the named mutex (an owner that ended would leave
// it abandoned); a mutex that does not exist is free too.
bool MutexIsFree(const char *pszName)
{
    const ravelgate::ScopedHandle mutex(OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, pszName));
    if (!mutex)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    const DWORD dwWait = WaitForSingleObject(mutex.Get(), 0);
    if (dwWait == WAIT_OBJECT_0 || dwWait == WAIT_ABANDONED)
        ReleaseMutex(mutex.Get());
    return dwWait == WAIT_OBJECT_0;
}

class ComponentFaultTest : public AlertFlowTest, public ::testing::WithParamInterface<FaultPoint>
{
protected:
    void TearDown() override
    {
        m_pMail.Reset();
        AlertFlowTest::TearDown();
    }

    // The faulting fakes for this point: a detection (12 recipients) that
    // would alert, with a slide alert that answers "allow".
    ThreadCall MakeFaultingCall(int nRepeat)
    {
        if (!m_pMail)
            m_pMail = MakeMail("Look at this", "worm body", 12, 1000);
        if (!m_store)
            m_store = std::make_unique<SettingsStoreState>();
        m_ui = FakeUiConfig{};
        m_ui.anAnswers[0] = AlertAllow;
        m_ui.nAnswers = 1;
        lstrcpyA(m_ui.szTag, "ui");
        m_html = fakes::FakeHtmlOptions{};
        m_html.dwExitCode = AlertAllow;
        bool bFaultingWindow = false;
        FaultSetup setup{*m_store, *m_pMail.Get(), m_ui, m_html, bFaultingWindow};
        GetParam().arrange(setup);
        m_pfnConfigure(&m_ui);

        ThreadCall call;
        call.pMailItem = Unknown(m_pMail);
        call.pStore = m_store.get();
        call.pHtmlOptions = &m_html;
        call.bFaultingWindow = bFaultingWindow;
        call.nRepeat = nRepeat;
        SettingsStoreState *pStore = m_store.get();
        fakes::FakeMailItem *pMail = m_pMail.Get();
        call.afterEachCall = [pStore, pMail](fakes::FakeHtmlDialogServer *pHtml) {
            pStore->getKeys.clear();
            pStore->setCalls.clear();
            pStore->hostNames.clear();
            pMail->ClearCalls();
            if (pHtml)
                pHtml->Results().calls.clear();
        };
        return call;
    }

    // True when the module holds no reference on the UI library: ours was
    // the last. Loads it again for the next call.
    bool UiLibraryWasReleased()
    {
        char szPath[MAX_PATH] = {};
        GetModuleFileNameA(m_hUi.Get(), szPath, sizeof szPath);
        m_hUi.Reset();
        const bool bReleased = GetModuleHandleA(szPath) == nullptr;
        while (GetModuleHandleA(szPath) && FreeLibrary(GetModuleHandleA(szPath))) {
        }
        m_hUi.Attach(LoadLibraryA(szPath));
        m_pfnConfigure = ProcAddress<PFN_FakeUi_Configure>(m_hUi.Get(), "FakeUi_Configure");
        return bReleased && m_pfnConfigure;
    }

    // Everything the interrupted calls took is back.
    void ExpectAllGivenBack(const ThreadCall &call, int nLayoutCopiesBefore)
    {
        EXPECT_EQ(call.nVerdict, VerdictNone);
        EXPECT_EQ(call.hrInitAfter, S_OK) << "COM left initialised on the thread";
        EXPECT_EQ(m_store->nLive, 0) << "settings store objects alive";
        EXPECT_EQ(call.htmlResults.nInstancesAlive, 0) << "HTML dialog components alive";
        EXPECT_EQ(m_pMail->RefCount(), 1) << "mail item reference kept or dropped";
        EXPECT_TRUE(UiLibraryWasReleased()) << "the UI library stays loaded";
        EXPECT_EQ(CountLayoutCopies(), nLayoutCopiesBefore) << "layout copy left behind";
        EXPECT_TRUE(MutexIsFree("RAVELGATE_ALERT_MUTEX"));
        EXPECT_TRUE(MutexIsFree("RAVELGATE_STATS_MUTEX"));
    }

    MailRef m_pMail;
    std::unique_ptr<SettingsStoreState> m_store;
    FakeUiConfig m_ui = {};
    fakes::FakeHtmlOptions m_html;
};

TEST_P(ComponentFaultTest, EndsWithoutVerdictAndGivesEverythingBack)
{
    const int nLayoutCopies = CountLayoutCopies();
    ThreadCall call = MakeFaultingCall(1);
    ASSERT_TRUE(Run(call));
    ExpectAllGivenBack(call, nLayoutCopies);
}

TEST_P(ComponentFaultTest, ManyFaultsLeaveMemoryAndHandlesFlat)
{
    const int nLayoutCopies = CountLayoutCopies();
    ThreadCall warm = MakeFaultingCall(20);
    ASSERT_TRUE(Run(warm));
    const ProcessFigures before = MeasureProcess();
    ThreadCall call = MakeFaultingCall(LongRunCalls);
    call.dwTimeoutMs = LongRunTimeoutMs;
    ASSERT_TRUE(Run(call));
    const ProcessFigures after = MeasureProcess();

    const long nHeap = static_cast<long>(after.nHeapBytes) - static_cast<long>(before.nHeapBytes);
    const long nPrivate = static_cast<long>(after.nPrivateBytes) - static_cast<long>(before.nPrivateBytes);
    const long nHandles = static_cast<long>(after.nHandles) - static_cast<long>(before.nHandles);
    std::printf("[ figures  ] %s: %d calls: heap %lu%+ld bytes, private %lu%+ld bytes, "
                "handles %lu%+ld\n",
                GetParam().pszName, LongRunCalls, static_cast<unsigned long>(before.nHeapBytes), nHeap,
                static_cast<unsigned long>(before.nPrivateBytes), nPrivate, static_cast<unsigned long>(before.nHandles),
                nHandles);
    ExpectAllGivenBack(call, nLayoutCopies);
    // Less than a byte per call: one object, text or block kept per call
    // would be dozens. Private memory moves in 64 KiB granules, and one may
    // come and go with the call's thread.
    EXPECT_LT(nHeap, LongRunCalls) << "C runtime heap grew";
    EXPECT_LT(nPrivate, 2 * 65536) << "private memory grew";
    EXPECT_LE(nHandles, 2) << "handles grew";
}

TEST_P(ComponentFaultTest, NextEmailIsJudgedAndAlerted)
{
    ThreadCall broken = MakeFaultingCall(1);
    ASSERT_TRUE(Run(broken));
    ASSERT_EQ(broken.nVerdict, VerdictNone);
    UiLibraryWasReleased();

    m_history.Clear();
    Configure(AlertStop, 0);
    SettingsStoreState store;
    MailRef mail(MakeMail("Look again", "other body", 12, 9000));
    ThreadCall later;
    later.pMailItem = Unknown(mail);
    later.pStore = &store;
    ASSERT_TRUE(Run(later));
    EXPECT_EQ(later.nVerdict, VerdictStop) << "the alert did not answer";
    EXPECT_EQ(m_history.Count(), 1);
    FakeUiState state = {};
    ProcAddress<PFN_FakeUi_GetState>(m_hUi.Get(), "FakeUi_GetState")(&state);
    EXPECT_EQ(state.nShowCalls, 1);
}

INSTANTIATE_TEST_SUITE_P(Points, ComponentFaultTest, ::testing::ValuesIn(FaultPoints),
                         [](const ::testing::TestParamInfo<FaultPoint> &info) {
                             return std::string(info.param.pszName);
                         });

} // namespace
