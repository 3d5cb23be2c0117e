// Bad mail items through the real Tolvaran.dll: texts that fill the whole
// buffer without a terminator, a method that fails at each step, a method
// that faults at each step, and ten thousand such calls without a leak.
// Automatic clean is on in the store, so a detection ends in verdict 2
// without an alert; the test holds the alert mutex besides, so a call that
// tried to alert would block and fail the test instead of opening a window.
#include "fakes/fake_mail_item.h"
#include "fakes/fake_settings_store.h"
#include "common/process_counts.h"
#include "common/repeated_text.h"
#include "common/tolvaran_dll.h"
#include "support/com_ptr.h"
#include "support/unique_resource.h"

#include <ravelgate/ravelgate.h>

#include <gtest/gtest.h>

#include <psapi.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace ravelgate;

namespace {

using fakes::FakeMailItem;
using fakes::MailCall;
using fakes::MailFault;
using fakes::SettingsStoreState;
using moduletest::SharedHistory;
using moduletest::TolvaranDll;

constexpr DWORD CallTimeoutMs = 120000;
constexpr LONG RecipientCheckOn = 0x10000;
constexpr size_t kFullText = RAVELGATE_MAIL_TEXT_SIZE - 1;

// The module's calls on a mail item, in the order it makes them.
enum class MailStep
{
    QueryMailItem, // QueryInterface for IID_MailItem
    Body,
    Subject,
    Recipients,
    Time
};
constexpr int MailStepCount = 5;

LONG PropertyOf(MailStep step)
{
    return step == MailStep::Body      ? MailPropertyBody
           : step == MailStep::Subject ? MailPropertySubject
                                       : MailPropertyRecipients;
}

// Makes one step fail, fault or overrun its buffer.
void SetStepFault(FakeMailItem *pItem, MailStep step, MailFault fault, HRESULT hr = E_FAIL)
{
    if (step == MailStep::QueryMailItem)
        pItem->SetQueryFault(fault, hr);
    else if (step == MailStep::Time)
        pItem->SetTimeFault(fault, hr);
    else
        pItem->SetTextFault(PropertyOf(step), fault, hr);
}

// The steps the mail item was asked for, in order.
std::vector<MailStep> StepsCalled(const FakeMailItem &item)
{
    std::vector<MailStep> steps;
    for (const MailCall &call : item.Calls()) {
        if (call.kind == MailCall::Query)
            steps.push_back(MailStep::QueryMailItem);
        else if (call.kind == MailCall::Time)
            steps.push_back(MailStep::Time);
        else
            steps.push_back(call.nPropertyId == MailPropertyBody      ? MailStep::Body
                            : call.nPropertyId == MailPropertySubject ? MailStep::Subject
                                                                      : MailStep::Recipients);
    }
    return steps;
}

using ItemRef = ravelgate::ComPtr<FakeMailItem>;

// A new mail item, and the one reference to it.
ItemRef NewItem()
{
    ItemRef item;
    item.Attach(FakeMailItem::Create());
    return item;
}

IUnknown *Unknown(const ItemRef &item)
{
    return static_cast<IUnknown *>(item.Get());
}

// An ordinary e-mail with twelve recipients: above the default limit of
// ten, so a complete read is a detection and a read cut short is not.
void MakeOrdinary(FakeMailItem *pItem, LONG tSent)
{
    pItem->SetText(MailPropertyBody, "Please see the attached report.");
    pItem->SetText(MailPropertySubject, "Hello");
    std::string recipients;
    for (int i = 0; i < 12; ++i)
        recipients += "friend" + std::to_string(i) + "@example.org;";
    pItem->SetText(MailPropertyRecipients, recipients);
    pItem->SetTime(tSent);
}

struct ThreadWork
{
    SettingsStoreState *pStore;
    std::function<void(PFN_Ravelgate_IsPossibleFromWorm)> body;
    HRESULT hrStore = E_FAIL;
    HRESULT hrInitAfter = E_FAIL; // the thread's first initialisation after the calls
};

DWORD WINAPI RunThreadWork(void *pv)
{
    ThreadWork *pWork = static_cast<ThreadWork *>(pv);
    const HRESULT hrInit = CoInitialize(nullptr);
    {
        fakes::ScopedSettingsStoreRegistration registration(*pWork->pStore);
        pWork->hrStore = registration.Result();
        if (SUCCEEDED(pWork->hrStore))
            pWork->body(TolvaranDll::Get().pfnIsPossibleFromWorm);
    }
    if (SUCCEEDED(hrInit))
        CoUninitialize();
    // S_FALSE here would mean a call left an initialisation of its own behind.
    pWork->hrInitAfter = CoInitialize(nullptr);
    if (SUCCEEDED(pWork->hrInitAfter))
        CoUninitialize();
    return 0;
}

class BadMailItemTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(TolvaranDll::Get().pfnIsPossibleFromWorm, nullptr) << "Tolvaran.dll not loaded";
        ASSERT_TRUE(m_history.IsOpen());
        m_history.Clear();
        m_hAlertMutex.Attach(CreateMutexA(nullptr, FALSE, "RAVELGATE_ALERT_MUTEX"));
        ASSERT_TRUE(m_hAlertMutex);
        ASSERT_EQ(WaitForSingleObject(m_hAlertMutex.Get(), 0), WAIT_OBJECT_0);
        m_store.SetInt(RAVELGATE_KEY_AUTOCLEAN, RAVELGATE_AUTOCLEAN_BIT);
    }
    void TearDown() override
    {
        if (m_hAlertMutex) {
            ReleaseMutex(m_hAlertMutex.Get());
            m_hAlertMutex.Reset();
        }
        m_history.Clear();
        TolvaranDll::Get().pfnUnInitialize();
    }

    // Runs the calls on a single-threaded thread of their own with the store
    // registered; false when they did not end in time.
    bool Run(const std::function<void(PFN_Ravelgate_IsPossibleFromWorm)> &body, HRESULT *phrInitAfter = nullptr)
    {
        ThreadWork work{&m_store, body};
        const ravelgate::ScopedHandle thread(CreateThread(nullptr, 0, RunThreadWork, &work, 0, nullptr));
        if (!thread)
            return false;
        const DWORD dwWait = WaitForSingleObject(thread.Get(), CallTimeoutMs);
        if (dwWait != WAIT_OBJECT_0) {
            // A call waits for the alert mutex: give it up so the thread ends.
            ReleaseMutex(m_hAlertMutex.Get());
            m_hAlertMutex.Reset();
            WaitForSingleObject(thread.Get(), CallTimeoutMs);
        }
        EXPECT_EQ(work.hrStore, S_OK) << "settings store not registered";
        if (phrInitAfter)
            *phrInitAfter = work.hrInitAfter;
        return dwWait == WAIT_OBJECT_0;
    }

    // One call on its own thread; its verdict, or -1 when it hung.
    LONG Judge(IUnknown *pItem, HRESULT *phrInitAfter = nullptr)
    {
        LONG nVerdict = -1;
        if (!Run([&](PFN_Ravelgate_IsPossibleFromWorm pfn) { nVerdict = pfn(pItem, nullptr, 0); }, phrInitAfter))
            return -1;
        return nVerdict;
    }

    // The one e-mail a call recorded in the cleared history.
    HistorySlot JudgeAndRecord(IUnknown *pItem, LONG *pnVerdict)
    {
        m_history.Clear();
        *pnVerdict = Judge(pItem);
        EXPECT_EQ(m_history.Count(), 1);
        return m_history.Slot(0);
    }

    SharedHistory m_history;
    SettingsStoreState m_store;
    ravelgate::ScopedHandle m_hAlertMutex;
};

std::vector<MailStep> StepsUpTo(int nLast)
{
    std::vector<MailStep> steps;
    for (int i = 0; i <= nLast; ++i)
        steps.push_back(static_cast<MailStep>(i));
    return steps;
}

// ---------------------------------------------------------------------------

TEST_F(BadMailItemTest, UnterminatedTextsAreCutAtTheirLastByte)
{
    const std::string bodyPattern = "worm body 0123456789 ";
    const std::string subjectPattern = "Subject without end ";
    const std::string recipientPattern = "a@b;"; // 4095 bytes of it hold 1024 addresses
    struct
    {
        const char *pszName;
        bool bBody;
        bool bSubject;
        bool bRecipients;
    } cases[] = {
        {"body", true, false, false},
        {"subject", false, true, false},
        {"recipients", false, false, true},
        {"all three", true, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pszName);
        const ItemRef item = NewItem();
        item->SetText(MailPropertyBody, c.bBody ? bodyPattern : "short body");
        item->SetText(MailPropertySubject, c.bSubject ? subjectPattern : "short");
        item->SetText(MailPropertyRecipients, c.bRecipients ? recipientPattern : "x@y.example");
        item->SetTime(1000);
        if (c.bBody)
            SetStepFault(item.Get(), MailStep::Body, MailFault::Unterminated);
        if (c.bSubject)
            SetStepFault(item.Get(), MailStep::Subject, MailFault::Unterminated);
        if (c.bRecipients)
            SetStepFault(item.Get(), MailStep::Recipients, MailFault::Unterminated);

        // 1024 recipients reach a limit of 1024 and stay below 1025: the
        // list was read up to its 4095th byte and no further.
        m_store.SetInt(RAVELGATE_KEY_MAXRCPT, RecipientCheckOn | 1024);
        LONG nVerdict = -1;
        const HistorySlot slot = JudgeAndRecord(Unknown(item), &nVerdict);
        EXPECT_EQ(nVerdict, c.bRecipients ? VerdictStop : VerdictAllow);
        m_store.SetInt(RAVELGATE_KEY_MAXRCPT, RecipientCheckOn | 1025);
        m_history.Clear();
        EXPECT_EQ(Judge(Unknown(item)), VerdictAllow);

        const std::string subject = c.bSubject ? RepeatToSize(subjectPattern, kFullText) : "short";
        EXPECT_EQ(slot.nSubjectLen, subject.size());
        EXPECT_EQ(strnlen(slot.szSubject, sizeof slot.szSubject), subject.size());
        EXPECT_EQ(std::string(slot.szSubject, strnlen(slot.szSubject, sizeof slot.szSubject)), subject);

        // The same body handed over terminated, 4095 bytes long, has the same checksum.
        const ItemRef terminated = NewItem();
        terminated->SetText(MailPropertyBody, c.bBody ? RepeatToSize(bodyPattern, kFullText) : "short body");
        terminated->SetText(MailPropertySubject, "other");
        terminated->SetTime(5000);
        LONG nReference = -1;
        const HistorySlot reference = JudgeAndRecord(Unknown(terminated), &nReference);
        EXPECT_EQ(nReference, VerdictAllow);
        EXPECT_EQ(slot.dwBodyCrc, reference.dwBodyCrc);
        EXPECT_EQ(item->RefCount(), 1);
    }
}

struct StepCase
{
    MailFault fault;
    HRESULT hr;
};

TEST_F(BadMailItemTest, FailureAtEachStepKeepsWhatArrivedBefore)
{
    // References: everything read, and nothing read at all.
    const ItemRef full = NewItem();
    MakeOrdinary(full.operator->(), 4000);
    LONG nFullVerdict = -1;
    const HistorySlot complete = JudgeAndRecord(Unknown(full), &nFullVerdict);
    EXPECT_EQ(nFullVerdict, VerdictStop) << "twelve recipients are a detection";
    EXPECT_EQ(complete.tSent, 4000);
    EXPECT_EQ(StepsCalled(*full.Get()), StepsUpTo(MailStepCount - 1));

    const ItemRef none = NewItem();
    SetStepFault(none.Get(), MailStep::QueryMailItem, MailFault::Fail, E_NOINTERFACE);
    LONG nNoneVerdict = -1;
    const HistorySlot empty = JudgeAndRecord(Unknown(none), &nNoneVerdict);
    EXPECT_EQ(nNoneVerdict, VerdictAllow);
    ASSERT_NE(complete.dwBodyCrc, empty.dwBodyCrc);

    const StepCase failures[] = {
        {MailFault::Fail, E_FAIL},
        {MailFault::Fail, E_OUTOFMEMORY},
        {MailFault::Fail, static_cast<HRESULT>(0x80000000)},
        {MailFault::UnterminatedFail, E_FAIL}, // buffer filled, then failed
    };
    for (int nStep = 0; nStep < MailStepCount; ++nStep) {
        const MailStep step = static_cast<MailStep>(nStep);
        for (const StepCase &f : failures) {
            if (f.fault == MailFault::UnterminatedFail && (step == MailStep::QueryMailItem || step == MailStep::Time))
                continue; // only texts have a buffer
            SCOPED_TRACE("step " + std::to_string(nStep) + ", HRESULT " + std::to_string(f.hr) +
                         (f.fault == MailFault::UnterminatedFail ? ", buffer filled" : ""));
            const ItemRef item = NewItem();
            MakeOrdinary(item.operator->(), 4000);
            SetStepFault(item.Get(), step, f.fault, f.hr);
            HRESULT hrInitAfter = E_FAIL;
            m_history.Clear();
            const LONG nVerdict = Judge(Unknown(item), &hrInitAfter);
            ASSERT_EQ(m_history.Count(), 1);
            const HistorySlot slot = m_history.Slot(0);

            // Nothing is asked after the failed step.
            EXPECT_EQ(StepsCalled(*item.Get()), StepsUpTo(nStep));
            // Recipients counted only once their text arrived.
            EXPECT_EQ(nVerdict, step == MailStep::Time ? VerdictStop : VerdictAllow);
            EXPECT_EQ(slot.dwBodyCrc, step > MailStep::Body ? complete.dwBodyCrc : empty.dwBodyCrc);
            EXPECT_STREQ(slot.szSubject, step > MailStep::Subject ? "Hello" : "");
            EXPECT_EQ(slot.tSent, 0);
            EXPECT_EQ(hrInitAfter, S_OK) << "COM left initialised";
            EXPECT_EQ(item->RefCount(), 1);
        }
    }

    // A positive HRESULT is success at every step.
    const ItemRef positive = NewItem();
    MakeOrdinary(positive.operator->(), 4000);
    positive->SetAnswerCode(S_FALSE);
    LONG nPositiveVerdict = -1;
    const HistorySlot positiveSlot = JudgeAndRecord(Unknown(positive), &nPositiveVerdict);
    EXPECT_EQ(nPositiveVerdict, VerdictStop);
    EXPECT_EQ(positiveSlot.dwBodyCrc, complete.dwBodyCrc);
    EXPECT_EQ(positiveSlot.tSent, 4000);
}

TEST_F(BadMailItemTest, FaultAtEachStepEndsTheCallInOrder)
{
    for (int nStep = 0; nStep < MailStepCount; ++nStep) {
        SCOPED_TRACE("fault at step " + std::to_string(nStep));
        const ItemRef item = NewItem();
        MakeOrdinary(item.operator->(), 4000);
        SetStepFault(item.Get(), static_cast<MailStep>(nStep), MailFault::NullWrite);
        const ItemRef good = NewItem();
        MakeOrdinary(good.operator->(), 9000);
        good->SetText(MailPropertyRecipients, "one@example.org");

        m_history.Clear();
        LONG nFaulted = -1;
        LONG nAfter = -1;
        HRESULT hrInitAfter = E_FAIL;
        // The faulting call and a good one after it, on the same thread.
        ASSERT_TRUE(Run(
            [&](PFN_Ravelgate_IsPossibleFromWorm pfn) {
                nFaulted = pfn(Unknown(item), nullptr, 0);
                EXPECT_EQ(m_history.Count(), 0) << "a call cut short recorded its e-mail";
                nAfter = pfn(Unknown(good), nullptr, 0);
            },
            &hrInitAfter));
        EXPECT_EQ(nFaulted, VerdictNone);
        EXPECT_EQ(StepsCalled(*item.Get()), StepsUpTo(nStep));
        EXPECT_EQ(nAfter, VerdictAllow);
        EXPECT_EQ(m_history.Count(), 1);
        EXPECT_EQ(hrInitAfter, S_OK) << "COM left initialised";
        EXPECT_EQ(good->RefCount(), 1);
    }
}

// The call's guard leaves the reading by a jump when the mail item faults,
// past every destructor of its frames: the IID_MailItem reference the call
// took must still be given back, or the host's mail item is never freed.
TEST_F(BadMailItemTest, FaultInsideTheMailItemReleasesTheReferenceTaken)
{
    // From the body on: the query itself faults before taking a reference.
    for (int nStep = static_cast<int>(MailStep::Body); nStep < MailStepCount; ++nStep) {
        const ItemRef item = NewItem();
        MakeOrdinary(item.operator->(), 4000);
        SetStepFault(item.Get(), static_cast<MailStep>(nStep), MailFault::NullWrite);
        EXPECT_EQ(Judge(Unknown(item)), VerdictNone);
        EXPECT_EQ(item->RefCount(), 1) << "fault at step " << nStep << " kept a reference";
    }
}

// ---------------------------------------------------------------------------

SIZE_T PrivateBytes()
{
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters),
                              sizeof counters))
        return 0;
    // Wine 8 leaves PrivateUsage 0; PagefileUsage is the same commit count
    // on Windows, and under Wine it grows with every heap page touched.
    return counters.PrivateUsage ? counters.PrivateUsage : counters.PagefileUsage;
}

struct Growth
{
    SIZE_T nBytesBefore = 0;
    SIZE_T nBytesAfter = 0;
    DWORD dwHandlesBefore = 0;
    DWORD dwHandlesAfter = 0;

    LONG64 Bytes() const { return static_cast<LONG64>(nBytesAfter) - static_cast<LONG64>(nBytesBefore); }
    LONG Handles() const { return static_cast<LONG>(dwHandlesAfter) - static_cast<LONG>(dwHandlesBefore); }
};

constexpr int WarmUpCalls = 500;
constexpr int MeasuredCalls = 10000;
// The heaps grow in steps of their own; after the warm-up a call that kept
// even one 16-byte block would add 160,000 bytes over the measured calls,
// and one that kept a 4096-byte text 40 MB. 64 KiB covers the page or two
// the heaps may still commit while they settle.
constexpr LONG64 SlackBytes = 64 * 1024;

// Runs the call WarmUpCalls + MeasuredCalls times; measures around the last.
template <typename Call>
Growth Measure(Call call)
{
    Growth growth;
    for (int i = 0; i < WarmUpCalls + MeasuredCalls; ++i) {
        if (i == WarmUpCalls) {
            growth.nBytesBefore = PrivateBytes();
            growth.dwHandlesBefore = HandleCount();
        }
        call(i);
    }
    growth.nBytesAfter = PrivateBytes();
    growth.dwHandlesAfter = HandleCount();
    return growth;
}

struct LeakCase
{
    const char *pszName;
    std::vector<std::pair<MailStep, MailFault>> kinds; // one item of each, used in turn
    bool bFaults;
};

TEST_F(BadMailItemTest, TenThousandBadCallsLeakNothing)
{
    using Kind = std::pair<MailStep, MailFault>;
    std::vector<Kind> failing;
    std::vector<Kind> faulting;
    for (int nStep = 0; nStep < MailStepCount; ++nStep) {
        failing.push_back({static_cast<MailStep>(nStep), MailFault::Fail});
        faulting.push_back({static_cast<MailStep>(nStep), MailFault::NullWrite});
    }
    const LeakCase cases[] = {
        {"ordinary", {{MailStep::Body, MailFault::None}}, false},
        {"unterminated",
         {{MailStep::Body, MailFault::Unterminated},
          {MailStep::Subject, MailFault::Unterminated},
          {MailStep::Recipients, MailFault::Unterminated}},
         false},
        {"failing", failing, false},
        {"faulting", faulting, true},
    };

    for (const LeakCase &c : cases) {
        SCOPED_TRACE(c.pszName);
        std::vector<ItemRef> items;
        for (const Kind &kind : c.kinds) {
            ItemRef item = NewItem();
            MakeOrdinary(item.Get(), static_cast<LONG>(1000 + 100 * items.size()));
            SetStepFault(item.Get(), kind.first, kind.second);
            items.push_back(std::move(item));
        }
        int nWrongVerdicts = 0;
        LONG nFirstWrong = 0;
        Growth growth;
        ASSERT_TRUE(Run([&](PFN_Ravelgate_IsPossibleFromWorm pfn) {
            growth = Measure([&](int i) {
                FakeMailItem *pItem = items[static_cast<size_t>(i) % items.size()].Get();
                // The fakes record every call; kept, those records would be the growth.
                pItem->ClearCalls();
                m_store.getKeys.clear();
                m_store.hostNames.clear();
                const LONG nVerdict = pfn(static_cast<IUnknown *>(pItem), nullptr, 0);
                const bool bRight =
                    c.bFaults ? nVerdict == VerdictNone : (nVerdict == VerdictAllow || nVerdict == VerdictStop);
                if (!bRight && nWrongVerdicts++ == 0)
                    nFirstWrong = nVerdict;
            });
        }));
        std::printf("%s: private bytes %+lld, handles %+ld over %d calls\n", c.pszName,
                    static_cast<long long>(growth.Bytes()), static_cast<long>(growth.Handles()), MeasuredCalls);
        EXPECT_EQ(nWrongVerdicts, 0) << "first wrong verdict " << nFirstWrong;
        ASSERT_NE(growth.nBytesBefore, 0u) << "no private byte count";
        ASSERT_NE(growth.dwHandlesBefore, 0u) << "no handle count";
        EXPECT_LE(growth.Bytes(), SlackBytes) << "private bytes grew over " << MeasuredCalls << " calls";
        EXPECT_LE(growth.Handles(), 0) << "handles grew over " << MeasuredCalls << " calls";
    }
}

} // namespace
