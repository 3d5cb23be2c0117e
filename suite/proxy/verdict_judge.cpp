#include "suite/proxy/verdict_judge.h"

#include "suite/explain/verdict_explanation.h"

#include <ravelgate/ravelgate.h>

#include "suite/mail/connection_owner.h"
#include "suite/mail/host_mail_item.h"
#include "suite/mail/mail_message.h"
#include "support/com_ptr.h"

using namespace ravelgate;

namespace ravelproxy {

bool VerdictJudge::Start(const std::string &modulePath, bool bQueryOnly, size_t nThreads, ravelbase::Failure *pFailure)
{
    m_modulePath = modulePath;
    m_bQueryOnly = bQueryOnly;
    m_bStop = false;
    // The first thread initialises the module before the others load it.
    for (size_t i = 0; i < (nThreads ? nThreads : 1); ++i)
        if (!StartJudger(i == 0, pFailure)) {
            Stop();
            return false;
        }
    return true;
}

bool VerdictJudge::StartJudger(bool bFirst, ravelbase::Failure *pFailure)
{
    auto judger = std::make_unique<Judger>();
    judger->pJudge = this;
    judger->bFirst = bFirst;
    judger->hWork.Attach(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    judger->hStarted.Attach(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!judger->hWork || !judger->hStarted)
        return ravelbase::Fail(pFailure, "cannot create the judging thread's events");
    InterlockedIncrement(&m_nRunning);
    judger->hThread.Attach(CreateThread(nullptr, 0, &VerdictJudge::ThreadMain, judger.get(), 0, nullptr));
    if (!judger->hThread) {
        const DWORD dwError = GetLastError();
        InterlockedDecrement(&m_nRunning);
        return ravelbase::Fail(pFailure, "cannot start a judging thread (error " + std::to_string(dwError) + ")",
                               dwError);
    }
    Judger *pJudger = judger.get();
    m_judgers.push_back(std::move(judger));
    WaitForSingleObject(pJudger->hStarted.Get(), INFINITE);
    if (!pJudger->startError.empty())
        return ravelbase::Fail(pFailure, pJudger->startError);
    return true;
}

void VerdictJudge::Stop()
{
    {
        std::lock_guard<std::mutex> held(m_lock);
        m_bStop = true;
    }
    for (const auto &judger : m_judgers)
        SetEvent(judger->hWork.Get());
    for (const auto &judger : m_judgers)
        if (judger->hThread)
            WaitForSingleObject(judger->hThread.Get(), INFINITE);
    m_judgers.clear();
    m_idle.clear();
}

void VerdictJudge::Submit(const std::shared_ptr<JudgeJob> &job)
{
    Judger *pIdle = nullptr;
    {
        std::lock_guard<std::mutex> held(m_lock);
        m_queue.push_back(job);
        // A thread that is busy takes the next job itself before it waits:
        // only an idle one needs waking.
        if (!m_idle.empty()) {
            pIdle = m_idle.back();
            m_idle.pop_back();
            pIdle->bIdle = false;
        }
    }
    if (pIdle)
        SetEvent(pIdle->hWork.Get());
}

DWORD WINAPI VerdictJudge::ThreadMain(void *pv)
{
    Judger *pJudger = static_cast<Judger *>(pv);
    pJudger->pJudge->Run(pJudger);
    return 0;
}

std::shared_ptr<JudgeJob> VerdictJudge::Take(Judger *pJudger)
{
    HANDLE hWork = pJudger->hWork.Get();
    for (;;) {
        {
            std::lock_guard<std::mutex> held(m_lock);
            if (!m_queue.empty()) {
                // Woken by a window message while on the idle list: off it.
                if (pJudger->bIdle) {
                    for (size_t i = 0; i < m_idle.size(); ++i)
                        if (m_idle[i] == pJudger) {
                            m_idle.erase(m_idle.begin() + static_cast<std::ptrdiff_t>(i));
                            break;
                        }
                    pJudger->bIdle = false;
                }
                std::shared_ptr<JudgeJob> job = m_queue.front();
                m_queue.pop_front();
                return job;
            }
            // Jobs still queued are judged first.
            if (m_bStop)
                return nullptr;
            if (!pJudger->bIdle) {
                pJudger->bIdle = true;
                m_idle.push_back(pJudger);
            }
        }
        // The apartment's and the windows' messages are served while waiting.
        if (MsgWaitForMultipleObjects(1, &hWork, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
    }
}

void VerdictJudge::Run(Judger *pJudger)
{
    HRESULT hrCom = CoInitialize(nullptr);
    // Every thread holds the module loaded for itself, so none unloads it
    // under another.
    pJudger->hModule.Attach(LoadLibraryA(m_modulePath.c_str()));
    if (pJudger->hModule)
        pJudger->pfnVerdict = reinterpret_cast<PFN_Ravelgate_IsPossibleFromWorm>(
            reinterpret_cast<void *>(GetProcAddress(pJudger->hModule.Get(), RAVELGATE_EXPORT_VERDICT)));
    PFN_Ravelgate_UnInitialize pfnUnInitialize = nullptr;
    if (pJudger->pfnVerdict) {
        auto pfnInitialize = reinterpret_cast<PFN_Ravelgate_Initialize>(
            reinterpret_cast<void *>(GetProcAddress(pJudger->hModule.Get(), RAVELGATE_EXPORT_INITIALIZE)));
        pfnUnInitialize = reinterpret_cast<PFN_Ravelgate_UnInitialize>(
            reinterpret_cast<void *>(GetProcAddress(pJudger->hModule.Get(), RAVELGATE_EXPORT_UNINITIALIZE)));
        // Once for the process: the history is the module's, not a thread's.
        if (pJudger->bFirst && pfnInitialize)
            pfnInitialize();
    } else {
        pJudger->startError = "cannot use " + m_modulePath + " (error " + std::to_string(GetLastError()) + ")";
    }
    SetEvent(pJudger->hStarted.Get());

    if (pJudger->pfnVerdict)
        while (std::shared_ptr<JudgeJob> job = Take(pJudger)) {
            Judge(pJudger, job.get());
            SetEvent(job->hJudged);
        }
    // The last thread that ran the module gives back what it made for the process.
    if (InterlockedDecrement(&m_nRunning) == 0 && pfnUnInitialize)
        pfnUnInitialize();
    pJudger->hModule.Reset();
    if (SUCCEEDED(hrCom))
        CoUninitialize();
}

void VerdictJudge::Judge(Judger *pJudger, JudgeJob *pJob)
{
    std::string data;
    if (pJob->message.spool && !pJob->message.spool->ReadPrefix(kJudgedPrefix, &data)) {
        pJob->note = "not judged: the spooled data cannot be read";
        return;
    }
    // Whatever the data holds, the envelope's recipients and the arrival
    // are known: the module is always asked.
    ravelmail::MailMessage message;
    ravelmail::ParseSubmittedMessage(data, pJob->message.recipients, static_cast<int32_t>(pJob->tArrived), message);
    // An alert names the client by its connection: the proxy itself is not
    // the program that sends. Looked up only when an alert asks.
    const SOCKET client = pJob->client;
    message.fnSendingProgram = [client] { return ravelmail::DescribeMailClient(client); };
    message.fnVerdictReport = [pJob](const ravelmail::VerdictReport &told) {
        pJob->bNobodyAsked = told.nHandling == VerdictHandlingNotAsked;
    };
    ravelgate::ComPtr<MailItem> item;
    if (FAILED(ravelmail::CreateHostMailItem(message, item.Receive())) || !item) {
        pJob->note = "not judged: no mail item";
        return;
    }
    // The reason is worked out by the module's own tests on the history as
    // it is just before the call (the module itself says only its verdict),
    // and only for a message that was stopped or reported. A message judged
    // at the same time on another thread may be recorded in between: the
    // reason then leaves that one out, the verdict does not.
    const bool bCopied = ravelexplain::CopyHistoryBeforeVerdict(pJudger->historyCopy.get());
    LARGE_INTEGER start;
    LARGE_INTEGER end;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    pJob->nVerdict = pJudger->pfnVerdict(item.Get(), nullptr, m_bQueryOnly ? 1 : 0);
    QueryPerformanceCounter(&end);
    pJob->dVerdictMs =
        1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
    ravelexplain::Explanation explanation;
    const bool bFlagged = pJob->nVerdict == VerdictStop || pJob->nVerdict == VerdictReported || pJob->bNobodyAsked;
    if (bFlagged && bCopied && ravelexplain::ExplainOnCopy(*pJudger->historyCopy, item.Get(), &explanation) &&
        explanation.bFired)
        pJob->reason = ravelexplain::ReasonLine(explanation);
}

} // namespace ravelproxy
