#include "suite/proxy/relay_pool.h"

namespace ravelproxy {

namespace {

const char kStoppingReply[] = "421 4.3.2 The proxy is stopping; try again later";

} // namespace

bool RelayPool::Start(size_t nWorkers, VerdictJudge *pJudge, const Preparation &prepare, const Disposal &dispose,
                      const Finished &finished, ravelbase::Failure *pFailure)
{
    m_pJudge = pJudge;
    m_prepare = prepare;
    m_dispose = dispose;
    m_finished = finished;
    m_bStop = false;
    for (size_t i = 0; i < nWorkers; ++i) {
        auto worker = std::make_unique<Worker>();
        worker->pPool = this;
        worker->hWork.Attach(CreateEventA(nullptr, FALSE, FALSE, nullptr));
        worker->hJudged.Attach(CreateEventA(nullptr, FALSE, FALSE, nullptr));
        if (worker->hWork && worker->hJudged)
            worker->hThread.Attach(CreateThread(nullptr, 0, &RelayPool::ThreadMain, worker.get(), 0, nullptr));
        if (!worker->hThread) {
            const DWORD dwError = GetLastError();
            Stop();
            return ravelbase::Fail(pFailure, "cannot start a relay worker (error " + std::to_string(dwError) + ")",
                                   dwError);
        }
        m_workers.push_back(std::move(worker));
    }
    return true;
}

void RelayPool::Stop()
{
    {
        std::lock_guard<std::mutex> held(m_lock);
        m_bStop = true;
    }
    for (const auto &worker : m_workers)
        SetEvent(worker->hWork.Get());
    for (const auto &worker : m_workers)
        WaitForSingleObject(worker->hThread.Get(), INFINITE);
    m_workers.clear();
    m_idle.clear();
}

void RelayPool::Submit(const std::shared_ptr<JudgeJob> &job)
{
    Worker *pIdle = nullptr;
    {
        std::lock_guard<std::mutex> held(m_lock);
        if (m_idle.empty()) {
            m_queue.push_back(job);
            return;
        }
        pIdle = m_idle.back();
        m_idle.pop_back();
        pIdle->next = job;
    }
    SetEvent(pIdle->hWork.Get());
}

std::shared_ptr<JudgeJob> RelayPool::Take(Worker *pWorker)
{
    for (;;) {
        {
            std::lock_guard<std::mutex> held(m_lock);
            std::shared_ptr<JudgeJob> job;
            job.swap(pWorker->next);
            if (!job && !m_queue.empty()) {
                job = m_queue.front();
                m_queue.pop_front();
            }
            if (job || m_bStop)
                return job;
            m_idle.push_back(pWorker);
        }
        WaitForSingleObject(pWorker->hWork.Get(), INFINITE);
    }
}

DWORD WINAPI RelayPool::ThreadMain(void *pv)
{
    Worker *pWorker = static_cast<Worker *>(pv);
    pWorker->pPool->Run(pWorker);
    return 0;
}

void RelayPool::Run(Worker *pWorker)
{
    while (std::shared_ptr<JudgeJob> job = Take(pWorker)) {
        bool bStopping = false;
        {
            std::lock_guard<std::mutex> held(m_lock);
            bStopping = m_bStop;
        }
        if (bStopping) {
            // Not begun: nothing went upstream or into a folder.
            job->reply = kStoppingReply;
            job->where = "not judged: the proxy was stopping";
        } else if (m_prepare(job.get(), &pWorker->slot)) {
            job->hJudged = pWorker->hJudged.Get();
            m_pJudge->Submit(job);
            WaitForSingleObject(pWorker->hJudged.Get(), INFINITE);
            m_dispose(job.get(), &pWorker->slot);
        }
        m_finished(job.get());
    }
    // QUIT on the thread that used the session.
    pWorker->slot.upstream.reset();
}

} // namespace ravelproxy
