// Two alerts at once from two processes: this process's, answered Stop once
// slide_alert_child.exe is about to raise its own (answered Allow), and a
// log of the order in which both came and went.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "slide_test_support.h"

namespace slidetest {

struct TwoProcessAlerts
{
    bool bEventsMade = false;
    bool bChildStarted = false;
    int nVerdict = 0; // of this process's alert
    bool bChildEnded = false;
    DWORD dwChildExit = 0;        // the child's verdict
    std::vector<std::string> log; // "parent shown", "child waiting", ...
};

// Our alert stays up until the child is about to alert, and a while longer
// so that the child is blocked on the mutex. The event names are the
// test's own, so that no other test's child can open the gate.
TwoProcessAlerts AlertBesideChildProcess(FakeUi &ui, const std::string &logPath, const char *pszParentShownEvent,
                                         const char *pszChildWaitingEvent, const char *pszSubject);

} // namespace slidetest
