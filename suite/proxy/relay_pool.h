// The relay workers: each takes a message whose data ended, readies its
// way on (the upstream's envelope, or its outbox file), hands it to the
// judge and, once judged, sends it on or drops it, keeping its own
// upstream session from one message to the next. The judge only judges,
// so one slow upstream transaction holds up its own worker and no verdict.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "suite/base/failure.h"
#include "support/unique_resource.h"
#include "suite/proxy/upstream_client.h"
#include "suite/proxy/verdict_judge.h"

namespace ravelproxy {

// What one worker keeps between messages; its thread's alone.
struct RelaySlot
{
    std::unique_ptr<UpstreamSession> upstream;
    unsigned long nGeneration = 0; // of the upstream settings it was opened with
};

class RelayPool
{
public:
    // Before the verdict: false when the message was answered already (its
    // reply set) and is not to be judged, so that it leaves no trace.
    using Preparation = std::function<bool(JudgeJob *, RelaySlot *)>;
    // After the verdict: kept, relayed or refused.
    using Disposal = std::function<void(JudgeJob *, RelaySlot *)>;
    // Once a job is done (its reply set), on the worker's thread: the
    // client is answered there.
    using Finished = std::function<void(JudgeJob *)>;

    RelayPool() = default;
    ~RelayPool() { Stop(); }
    RelayPool(const RelayPool &) = delete;
    RelayPool &operator=(const RelayPool &) = delete;

    bool Start(size_t nWorkers, VerdictJudge *pJudge, const Preparation &prepare, const Disposal &dispose,
               const Finished &finished, ravelbase::Failure *pFailure);
    // A message under way is finished; one not yet begun is told to try
    // again later, so that every job is done once Stop returns.
    void Stop();
    // At most one job per session is under way, so the queue is bounded by
    // the sessions served.
    void Submit(const std::shared_ptr<JudgeJob> &job);

private:
    struct Worker
    {
        RelayPool *pPool = nullptr;
        ravelgate::ScopedHandle hThread;
        ravelgate::ScopedHandle hWork; // a job was handed to it, or the pool stops
        ravelgate::ScopedHandle hJudged;
        std::shared_ptr<JudgeJob> next; // handed to it while idle; under m_lock
        RelaySlot slot;
    };

    static DWORD WINAPI ThreadMain(void *pv);
    void Run(Worker *pWorker);
    // The worker's next job, or null when the pool stops; waits while idle.
    std::shared_ptr<JudgeJob> Take(Worker *pWorker);

    VerdictJudge *m_pJudge = nullptr;
    Preparation m_prepare;
    Disposal m_dispose;
    Finished m_finished;
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::mutex m_lock; // for the members below and each worker's next
    bool m_bStop = false;
    std::deque<std::shared_ptr<JudgeJob>> m_queue;
    // The one idle longest at the front: a job goes to the last one that
    // was busy, whose upstream session is the likeliest to be still open.
    std::vector<Worker *> m_idle;
};

} // namespace ravelproxy
