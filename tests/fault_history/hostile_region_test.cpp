// A process that ignores the stats mutex rewrites the shared region while
// the real module in this process reads and records it: impossible counts,
// subject lengths beyond the slot, subjects without a terminator, random
// bytes. Every verdict must come back, nothing may be read or written
// outside the region, and the next recording must leave a valid history.
#include <gtest/gtest.h>

#include <string>

#include "fault_mail.h"
#include "history_observer.h"
#include "module_view.h"
#include "common/tolvaran_dll.h"
#include "common/child_process.h"
#include "support/unique_resource.h"
#include "verdict_session.h"

using namespace ravelgate;

namespace {

using moduletest::TolvaranDll;

constexpr unsigned HostileSeed = 0xBADC0DE;
constexpr int CallsPerRun = 150;
constexpr DWORD PageSize = 4096;
constexpr DWORD MappedSize = (kHistoryRegionSize + PageSize - 1) / PageSize * PageSize;

std::string UniqueName(const char *pszStem)
{
    return std::string(pszStem) + "_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount());
}

// The rest of the region's last page, behind its end: mapped, but no part
// of the history, so nobody may write there.
bool TailIsZero(const HistoryObserver &history)
{
    const BYTE *pTail = reinterpret_cast<const BYTE *>(history.Header()) + kHistoryRegionSize;
    for (DWORD i = 0; i < MappedSize - kHistoryRegionSize; ++i)
        if (pTail[i])
            return false;
    return true;
}

// What lies behind the module's view: nothing committed, so a read or
// write past the region faults in the module instead of passing unseen.
bool FollowedByGuard(const BYTE *pView)
{
    MEMORY_BASIC_INFORMATION info = {};
    return VirtualQuery(pView + MappedSize, &info, sizeof(info)) == sizeof(info) && info.State != MEM_COMMIT;
}

class HostileRegionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_history.Open());
        ASSERT_TRUE(m_history.Clear());
        ASSERT_TRUE(m_session.Ready()) << "Tolvaran.dll or the fake settings store is missing";
        TolvaranDll::Get().pfnInitialize();
        m_pModuleView = FindModuleView(m_history);
        ASSERT_NE(nullptr, m_pModuleView) << "the module did not map the region";
        ASSERT_TRUE(FollowedByGuard(m_pModuleView)) << "memory behind the module's view is in use";
    }
    void TearDown() override { TolvaranDll::Get().pfnUnInitialize(); }

    // Runs the vandal with the given kinds of writes while this process
    // sends CallsPerRun e-mails; then it leaves random slots behind
    // pszFinalCount and ends. Every third e-mail has 12 recipients and
    // must be detected whatever the history holds.
    void RunVandal(const char *pszKinds, const char *pszFinalCount)
    {
        const std::string readyName = UniqueName("rg_fault_vandal_ready");
        const std::string stopName = UniqueName("rg_fault_vandal_stop");
        ravelgate::ScopedHandle ready(CreateEventA(nullptr, TRUE, FALSE, readyName.c_str()));
        ravelgate::ScopedHandle stop(CreateEventA(nullptr, TRUE, FALSE, stopName.c_str()));
        ASSERT_TRUE(ready && stop);
        ChildProcess vandal;
        // However the run ends, the vandal does not outlive it.
        struct Stopper
        {
            HANDLE hStop;
            ChildProcess &child;
            ~Stopper()
            {
                SetEvent(hStop);
                if (child.Process() && WaitForSingleObject(child.Process(), 10000) == WAIT_TIMEOUT)
                    child.Terminate();
            }
        } stopper{stop.Get(), vandal};
        ASSERT_TRUE(vandal.Start(SiblingPath("fault_child.exe"), "hostile " + std::to_string(HostileSeed + m_nRuns++) +
                                                                     " " + pszKinds + " " + readyName + " " + stopName +
                                                                     " " + pszFinalCount));
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready.Get(), 30000)) << "the vandal did not start";

        std::string bad;
        for (int i = 0; i < CallsPerRun; ++i) {
            const int nRecipients = i % 3 == 0 ? 12 : 1;
            const LONG nVerdict = m_session.SendFaultMail(0, m_nMail++ % FaultMailsPerWriter, nRecipients);
            const bool bGood = nRecipients > 1 ? nVerdict == 2 : (nVerdict == 1 || nVerdict == 2);
            if (!bGood && bad.empty())
                bad = "call " + std::to_string(i) + " with " + std::to_string(nRecipients) +
                      " recipients gave verdict " + std::to_string(nVerdict);
        }
        SetEvent(stop.Get());
        DWORD dwExit = 1;
        ASSERT_TRUE(vandal.Finish(30000, &dwExit, nullptr));
        ASSERT_EQ(0u, dwExit);
        EXPECT_TRUE(bad.empty()) << pszKinds << ": " << bad;
        EXPECT_TRUE(TailIsZero(m_history)) << pszKinds << ": the module wrote behind the region's end";
        EXPECT_TRUE(FollowedByGuard(m_pModuleView));
        EXPECT_TRUE(MutexIsFreeForOthers()) << pszKinds << ": the stats mutex was left owned";
    }

    // Another thread can take the stats mutex at once: no call of this
    // thread left it owned (this thread itself would own it recursively).
    bool MutexIsFreeForOthers()
    {
        struct Probe
        {
            static DWORD WINAPI Run(void *pv)
            {
                HistoryObserver *pHistory = static_cast<HistoryObserver *>(pv);
                if (!pHistory->Lock(2000, nullptr))
                    return 1;
                pHistory->Unlock();
                return 0;
            }
        };
        const ravelgate::ScopedHandle thread(CreateThread(nullptr, 0, &Probe::Run, &m_history, 0, nullptr));
        if (!thread)
            return false;
        DWORD dwExit = 1;
        if (WaitForSingleObject(thread.Get(), 10000) == WAIT_OBJECT_0)
            GetExitCodeThread(thread.Get(), &dwExit);
        return dwExit == 0;
    }

    HistoryObserver m_history;
    VerdictSession m_session;
    const BYTE *m_pModuleView = nullptr;
    int m_nRuns = 0;
    int m_nMail = 0;
};

TEST_F(HostileRegionTest, RewritingWhileTheModuleReadsLeavesItWhole)
{
    struct Case
    {
        const char *pszFinalCount;
        INT32 nCountAfter; // after the next recording
    };
    // An impossible count makes the next recording start an empty history;
    // a possible one is kept (nothing can tell its slots from real ones),
    // and the e-mail becomes the newest slot behind them.
    const Case cases[] = {{"-1", 1}, {"21", 1}, {"0x7FFFFFFF", 1}, {"0x80000000", 1}, {"5", 6}};
    for (const Case &c : cases) {
        ASSERT_NO_FATAL_FAILURE(RunVandal("cvlur", c.pszFinalCount));
        const int nMail = 900 + static_cast<int>(&c - cases);
        const LONG nVerdict = m_session.SendFaultMail(1, nMail);
        EXPECT_TRUE(nVerdict == 1 || nVerdict == 2) << "final count " << c.pszFinalCount;

        ASSERT_TRUE(m_history.Lock(30000, nullptr));
        const INT32 nCount = m_history.Header()->nCount;
        const HistorySlot newest =
            nCount >= 1 && nCount <= kHistoryCapacity ? m_history.Slots()[nCount - 1] : HistorySlot();
        std::vector<FaultMailId> ids;
        std::string why;
        const bool bSound = FaultHistoryIsSound(m_history.Header(), m_history.Slots(), &ids, &why);
        m_history.Unlock();

        EXPECT_EQ(c.nCountAfter, nCount) << "final count " << c.pszFinalCount;
        FaultMailId id = {};
        EXPECT_TRUE(FaultSlotIsWhole(newest, &id, &why)) << "final count " << c.pszFinalCount << ": " << why;
        EXPECT_EQ(1, id.nWriter);
        EXPECT_EQ(nMail, id.nMail);
        if (c.nCountAfter == 1) {
            EXPECT_TRUE(bSound) << "final count " << c.pszFinalCount << ": " << why;
        }
    }
}

} // namespace

// Another process raises the count to 20 while the module records: were the
// count read twice (once to decide whether the oldest e-mail must go, once
// for the slot to write), the module would write a slot at offset 82256,
// past the region's end, fault, and leave the stats mutex owned for ever.
TEST_F(HostileRegionTest, CountRaisedToFullDuringTheRecordingIsNotWrittenPast)
{
    ASSERT_NO_FATAL_FAILURE(RunVandal("f", "-1"));
}
