// A fault of the module's own code inside the history's evaluation, not a
// component's: the module's view of the region is made unreadable under
// it, so the first read of the rate test faults with the stats mutex held.
// The verdict call's last-resort guard ends the call and must give the
// mutex back: another process then takes it at once, neither waiting for
// it nor finding it abandoned.
#include <gtest/gtest.h>

#include <string>

#include "history_observer.h"
#include "module_view.h"
#include "common/child_process.h"
#include "common/tolvaran_dll.h"
#include "verdict_session.h"

using namespace ravelgate;

namespace {

using moduletest::TolvaranDll;

// How another process's wait for the stats mutex ended, as fault_child
// printed it.
std::string OtherProcessTakesStatsMutex()
{
    std::string output;
    const int nExit = RunChild(SiblingPath("fault_child.exe"), "take-stats", &output, 30000);
    const std::vector<std::string> lines = SplitLines(output);
    if (nExit != 0 || lines.empty())
        return "fault_child take-stats ended with " + std::to_string(nExit) + ": " + output;
    return lines[0];
}

TEST(OwnFaultInTheHistory, GivesTheStatsMutexBackToOtherProcesses)
{
    HistoryObserver history;
    ASSERT_TRUE(history.Open());
    ASSERT_TRUE(history.Clear());
    VerdictSession session;
    ASSERT_TRUE(session.Ready()) << "Tolvaran.dll or the fake settings store is missing";
    TolvaranDll::Get().pfnInitialize();
    BYTE *pView = const_cast<BYTE *>(FindModuleView(history));
    ASSERT_NE(nullptr, pView) << "the module did not map the region";

    DWORD dwProtection = 0;
    ASSERT_TRUE(VirtualProtect(pView, kHistoryRegionSize, PAGE_NOACCESS, &dwProtection));
    // On this thread, which lives on: a mutex it kept would be owned, not
    // abandoned, and the other process would wait in vain.
    const LONG nVerdict = session.SendFaultMail(0, 0);
    DWORD dwNoAccess = 0;
    ASSERT_TRUE(VirtualProtect(pView, kHistoryRegionSize, dwProtection, &dwNoAccess));
    EXPECT_EQ(VerdictNone, nVerdict) << "no fault ended the call";

    EXPECT_EQ("WAIT_OBJECT_0", OtherProcessTakesStatsMutex());

    // The history is whole again for the next e-mail: judged and recorded.
    EXPECT_EQ(VerdictAllow, session.SendFaultMail(0, 1));
    ASSERT_TRUE(history.Lock(30000, nullptr));
    const INT32 nCount = history.Header()->nCount;
    history.Unlock();
    EXPECT_EQ(1, nCount);
    TolvaranDll::Get().pfnUnInitialize();
}

} // namespace
