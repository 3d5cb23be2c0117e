/*
 * Stages two alerts that overlap, one in this process and one in a child, tied together by two
 * named events and one shared log file. The child gets the log path and both event names on its
 * command line, while the parent's alert takes the same names through the fake UI's configuration.
 * The log is read back only after the child has finished or timed out.
 */
#include "two_process_alerts.h"

#include <sstream>

#include <ravelgate/ravelgate.h>

#include "common/child_process.h"
#include "support/unique_resource.h"

namespace slidetest {

TwoProcessAlerts AlertBesideChildProcess(FakeUi &ui, const std::string &logPath, const char *pszParentShownEvent,
                                         const char *pszChildWaitingEvent, const char *pszSubject)
{
    TwoProcessAlerts result;
    DeleteFileA(logPath.c_str());
    // Manual-reset events stay signalled, so a side that begins to wait late still gets through.
    ravelgate::ScopedHandle parentShown(CreateEventA(nullptr, TRUE, FALSE, pszParentShownEvent));
    ravelgate::ScopedHandle childWaiting(CreateEventA(nullptr, TRUE, FALSE, pszChildWaitingEvent));
    result.bEventsMade = parentShown && childWaiting;
    if (!result.bEventsMade)
        return result;

    FakeUiConfig config = FakeUi::Answering(AlertStop);
    config.dwDelayMs = 700;
    lstrcpyA(config.szGateEvent, pszChildWaitingEvent);
    lstrcpyA(config.szShownEvent, pszParentShownEvent);
    lstrcpyA(config.szLogPath, logPath.c_str());
    lstrcpyA(config.szTag, "parent");
    ui.Configure(config);

    ChildProcess child;
    result.bChildStarted = child.Start(SiblingPath("slide_alert_child.exe"),
                                       "\"" + logPath + "\" " + pszParentShownEvent + " " + pszChildWaitingEvent);
    if (!result.bChildStarted)
        return result;
    // The child must already be started, since the alert raised here waits for the child's event.
    result.nVerdict = ShowSimilarMailsAlert(pszSubject);
    const ChildResult ended = child.Finish(60000);
    result.bChildEnded = !ended.bTimedOut;
    result.dwChildExit = ended.dwExitCode;

    std::istringstream in(ReadFileText(logPath));
    for (std::string line; std::getline(in, line);)
        result.log.push_back(line);
    return result;
}

} // namespace slidetest
