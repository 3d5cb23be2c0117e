// The thread that asks the module about each message, one at a time in the
// order they were handed to it. It lives in a single-threaded apartment and
// runs a message loop, as the module's alert, dialog and prompt need, and
// keeps the module loaded for as long as the proxy runs. It only judges:
// what becomes of a message is done by whoever handed it over, so that a
// slow upstream never holds the next verdict.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <ravelgate/ravelgate.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "detection/history_region.h"
#include "suite/proxy/message_store.h"
#include "suite/proxy/smtp_session.h"
#include "support/unique_resource.h"

namespace ravelproxy {

// The part of a message's data the verdict reads: the header section and
// the start of the body are all a mail item holds (4 KiB of subject and of
// text), and 1 MiB reaches the first text part behind any ordinary header.
constexpr size_t kJudgedPrefix = 1024 * 1024;

struct JudgeJob
{
    SmtpMessage message;
    int64_t tArrived = 0;
    // The client's connection, still the serving loop's: only looked at
    // (not read) to learn whether the client is still there.
    SOCKET client = INVALID_SOCKET;
    LONG nVerdict = 0;     // 0 when the call ended early or was never made
    std::string note;      // why the message was not judged, for the log
    double dVerdictMs = 0; // the module's own time for the verdict call
    // The module flagged it but could show no alert (no display, no UI
    // component), so nobody decided: it let the message go.
    bool bNobodyAsked = false;
    // For a stopped or reported message, the test that fired and its
    // numbers ("send rate: the 5th e-mail within 8 s ..."); ASCII, no word
    // of the message itself. Empty otherwise.
    std::string reason;
    // What became of it, filled in on the judging thread after the verdict.
    std::string reply;  // for the client, without its CRLF
    std::string where;  // for the log
    std::string notice; // a line of its own for the log, before the message's (a folder became full)
    // The outbox file written before the verdict, named once the message may go.
    PendingMessage prepared;
    // Set by the judge once the verdict is in (the relay worker's own event).
    HANDLE hJudged = nullptr;
    // Whoever handed the message over (its connection), for the answer.
    void *pOwner = nullptr;
};

class VerdictJudge
{
public:
    VerdictJudge() = default;
    ~VerdictJudge() { Stop(); }
    VerdictJudge(const VerdictJudge &) = delete;
    VerdictJudge &operator=(const VerdictJudge &) = delete;

    // Loads the module from modulePath on the judging thread; false with
    // the reason when it cannot be used.
    bool Start(const std::string &modulePath, bool bQueryOnly, std::string *pError);
    // Jobs still queued are judged first.
    void Stop();

    // The job's hJudged is set once its verdict is in.
    void Submit(const std::shared_ptr<JudgeJob> &job);

private:
    static DWORD WINAPI ThreadMain(void *pv);
    void Run();
    void Judge(JudgeJob *pJob);

    std::string m_modulePath;
    bool m_bQueryOnly = false;
    ravelgate::ScopedHandle m_hThread;
    ravelgate::ScopedHandle m_hWork; // a job is queued, or the thread is to end
    ravelgate::ScopedHandle m_hStarted;
    // The history as it was before the message being judged (the judging
    // thread's alone), for the reason of a stop.
    std::unique_ptr<ravelgate::HistoryImage> m_historyCopy = std::make_unique<ravelgate::HistoryImage>();
    std::string m_startError;
    volatile LONG m_bStop = 0;
    std::mutex m_lock;
    std::deque<std::shared_ptr<JudgeJob>> m_queue;
    ravelgate::ScopedLibrary m_hModule; // the judging thread's
    PFN_Ravelgate_IsPossibleFromWorm m_pfnVerdict = nullptr;
};

} // namespace ravelproxy
