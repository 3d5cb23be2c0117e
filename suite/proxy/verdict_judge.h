// The threads that ask the module about each message, in the order they
// were handed over. Each lives in a single-threaded apartment of its own and
// runs a message loop, as the module's alert, dialog and prompt need, and
// keeps the module loaded for as long as the proxy runs. Messages of
// different connections are judged side by side (the module keeps its
// history under its own cross-process mutex, as several processes calling
// it at once need); a connection hands over one message at a time, so its
// own are judged in turn. They only judge: what becomes of a message is
// done by whoever handed it over, so that a slow upstream never holds the
// next verdict.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <ravelgate/ravelgate.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "detection/history_region.h"
#include "suite/base/failure.h"
#include "suite/proxy/message_store.h"
#include "suite/proxy/smtp_session.h"
#include "support/unique_resource.h"

namespace ravelproxy {

// The part of a message's data the verdict reads: the header section and
// the start of the body are all a mail item holds (4 KiB of subject and of
// text), and 1 MiB reaches the first text part behind any ordinary header.
constexpr size_t kJudgedPrefix = 1024 * 1024;

// Judging threads by default, as bench/proxy-bench measured them at 32
// clients (proxy/relay throughput, aiosmtpd and smtp-sink): 1 thread 0.79
// and 0.79, 2 threads 0.94 and 1.01, 4 threads 0.88 and 0.94; a second set
// 0.82 and 0.81, 0.96 and 0.94, 3 threads 0.96 and 0.97, 4 threads 0.94 and
// 0.99. A verdict takes about 1 ms under Wine, most of it in round trips to
// the Wine server, which serves every thread of every process one request
// at a time: past two threads the verdicts only wait on each other there
// and on the module's history mutex, and each thread is one more apartment
// with the module loaded.
constexpr size_t kDefaultJudgingThreads = 2;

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

    // Loads the module from modulePath on each of nThreads judging threads
    // (at least one); false with the reason when it cannot be used.
    bool Start(const std::string &modulePath, bool bQueryOnly, size_t nThreads, ravelbase::Failure *pFailure);
    // Jobs still queued are judged first.
    void Stop();

    // The job's hJudged is set once its verdict is in.
    void Submit(const std::shared_ptr<JudgeJob> &job);

private:
    // One judging thread; its members are its own but for bIdle (under m_lock).
    struct Judger
    {
        VerdictJudge *pJudge = nullptr;
        ravelgate::ScopedHandle hThread;
        ravelgate::ScopedHandle hWork; // a job was queued for it, or the threads are to end
        ravelgate::ScopedHandle hStarted;
        bool bFirst = false; // initialises the module before any other thread starts
        bool bIdle = false;
        // The history as it was before the message being judged, for the
        // reason of a stop.
        std::unique_ptr<ravelgate::HistoryImage> historyCopy = std::make_unique<ravelgate::HistoryImage>();
        std::string startError;
        ravelgate::ScopedLibrary hModule;
        PFN_Ravelgate_IsPossibleFromWorm pfnVerdict = nullptr;
    };

    bool StartJudger(bool bFirst, ravelbase::Failure *pFailure);
    static DWORD WINAPI ThreadMain(void *pv);
    void Run(Judger *pJudger);
    // The next job, or null once the threads are to end and none is left;
    // serves the apartment's and the windows' messages while it waits.
    std::shared_ptr<JudgeJob> Take(Judger *pJudger);
    void Judge(Judger *pJudger, JudgeJob *pJob);

    std::string m_modulePath;
    bool m_bQueryOnly = false;
    std::vector<std::unique_ptr<Judger>> m_judgers;
    // Threads still running the module; the last to end uninitialises it.
    volatile LONG m_nRunning = 0;
    std::mutex m_lock; // for the members below and each judger's bIdle
    bool m_bStop = false;
    std::deque<std::shared_ptr<JudgeJob>> m_queue;
    std::vector<Judger *> m_idle; // waiting for a job
};

} // namespace ravelproxy
