#include "suite/proxy/verdict_judge.h"

#include "suite/explain/verdict_explanation.h"

#include <ravelgate/ravelgate.h>

#include "suite/mail/connection_owner.h"
#include "suite/mail/host_mail_item.h"
#include "suite/mail/mail_message.h"
#include "support/com_ptr.h"

using namespace ravelgate;

namespace ravelproxy {

bool VerdictJudge::Start(const std::string &modulePath, bool bQueryOnly, std::string *pError)
{
    m_modulePath = modulePath;
    m_bQueryOnly = bQueryOnly;
    m_hWork.Attach(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    m_hStarted.Attach(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!m_hWork || !m_hStarted) {
        *pError = "cannot create the judging thread's events";
        return false;
    }
    m_hThread.Attach(CreateThread(nullptr, 0, &VerdictJudge::ThreadMain, this, 0, nullptr));
    if (!m_hThread) {
        *pError = "cannot start the judging thread";
        return false;
    }
    WaitForSingleObject(m_hStarted.Get(), INFINITE);
    if (!m_startError.empty()) {
        *pError = m_startError;
        Stop();
        return false;
    }
    return true;
}

void VerdictJudge::Stop()
{
    if (m_hThread) {
        InterlockedExchange(&m_bStop, 1);
        SetEvent(m_hWork.Get());
        WaitForSingleObject(m_hThread.Get(), INFINITE);
        m_hThread.Reset();
    }
    m_hWork.Reset();
    m_hStarted.Reset();
}

void VerdictJudge::Submit(const std::shared_ptr<JudgeJob> &job)
{
    bool bIdle = false;
    {
        std::lock_guard<std::mutex> held(m_lock);
        // The thread takes every job queued before it waits again: only
        // an empty queue can have it waiting.
        bIdle = m_queue.empty();
        m_queue.push_back(job);
    }
    if (bIdle)
        SetEvent(m_hWork.Get());
}

DWORD WINAPI VerdictJudge::ThreadMain(void *pv)
{
    static_cast<VerdictJudge *>(pv)->Run();
    return 0;
}

void VerdictJudge::Run()
{
    HRESULT hrCom = CoInitialize(nullptr);
    m_hModule.Attach(LoadLibraryA(m_modulePath.c_str()));
    if (m_hModule)
        m_pfnVerdict = reinterpret_cast<PFN_Ravelgate_IsPossibleFromWorm>(
            reinterpret_cast<void *>(GetProcAddress(m_hModule.Get(), RAVELGATE_EXPORT_VERDICT)));
    if (!m_pfnVerdict) {
        m_startError = "cannot use " + m_modulePath + " (error " + std::to_string(GetLastError()) + ")";
        m_hModule.Reset();
        if (SUCCEEDED(hrCom))
            CoUninitialize();
        SetEvent(m_hStarted.Get());
        return;
    }
    auto pfnInitialize = reinterpret_cast<PFN_Ravelgate_Initialize>(
        reinterpret_cast<void *>(GetProcAddress(m_hModule.Get(), RAVELGATE_EXPORT_INITIALIZE)));
    auto pfnUnInitialize = reinterpret_cast<PFN_Ravelgate_UnInitialize>(
        reinterpret_cast<void *>(GetProcAddress(m_hModule.Get(), RAVELGATE_EXPORT_UNINITIALIZE)));
    if (pfnInitialize)
        pfnInitialize();
    SetEvent(m_hStarted.Get());

    HANDLE hWork = m_hWork.Get();
    while (!m_bStop) {
        // The apartment's and the windows' messages are served while waiting.
        DWORD dwWait = MsgWaitForMultipleObjects(1, &hWork, FALSE, INFINITE, QS_ALLINPUT);
        if (dwWait == WAIT_OBJECT_0 + 1) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            continue;
        }
        for (;;) {
            std::shared_ptr<JudgeJob> job;
            {
                std::lock_guard<std::mutex> held(m_lock);
                if (m_queue.empty())
                    break;
                job = m_queue.front();
                m_queue.pop_front();
            }
            Judge(job.get());
            SetEvent(job->hJudged);
        }
    }
    if (pfnUnInitialize)
        pfnUnInitialize();
    m_hModule.Reset();
    if (SUCCEEDED(hrCom))
        CoUninitialize();
}

void VerdictJudge::Judge(JudgeJob *pJob)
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
    // and only for a message that was stopped or reported.
    const bool bCopied = ravelexplain::CopyHistoryBeforeVerdict(m_historyCopy.get());
    LARGE_INTEGER start;
    LARGE_INTEGER end;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    pJob->nVerdict = m_pfnVerdict(item.Get(), nullptr, m_bQueryOnly ? 1 : 0);
    QueryPerformanceCounter(&end);
    pJob->dVerdictMs =
        1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
    ravelexplain::Explanation explanation;
    const bool bFlagged = pJob->nVerdict == VerdictStop || pJob->nVerdict == VerdictReported || pJob->bNobodyAsked;
    if (bFlagged && bCopied && ravelexplain::ExplainOnCopy(*m_historyCopy, item.Get(), &explanation) &&
        explanation.bFired)
        pJob->reason = ravelexplain::ReasonLine(explanation);
}

} // namespace ravelproxy
