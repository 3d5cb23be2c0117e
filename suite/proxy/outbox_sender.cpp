/*
 * Sends waiting outbox messages upstream in passes, from a background thread that repeats after a
 * delay and from callers of Flush. Both go through Pass, where a mutex lets one pass run at a time
 * on a session made for it. The stop event ends the wait between passes and also a pass under way,
 * after its current message.
 */
#include "suite/proxy/outbox_sender.h"

#include <ctime>

namespace ravelproxy {

namespace {

const char *OutcomeWord(StoredOutcome outcome)
{
    switch (outcome) {
    case StoredOutcome::Sent:
        return "sent";
    case StoredOutcome::Refused:
    case StoredOutcome::Unreadable:
        return "refused";
    default:
        return "kept";
    }
}

} // namespace

std::string OutboxLogLine(const StoredSendResult &result)
{
    char szTime[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(szTime, sizeof(szTime), "%Y-%m-%d %H:%M:%S", std::gmtime(&now));
    return std::string(szTime) + " UTC outbox " + result.id + ": " + OutcomeWord(result.outcome) + ", " + result.text;
}

OutboxSender::OutboxSender(const UpstreamSettings &upstream, const std::wstring &outbox, DWORD dwRetryMs,
                           std::function<void(const std::string &)> pfnLog)
    : m_upstream(upstream), m_outbox(outbox), m_dwRetryMs(dwRetryMs), m_pfnLog(std::move(pfnLog))
{
}

OutboxSender::~OutboxSender()
{
    // The thread uses this object's members, so the destructor must wait for its end, however long
    // the current message takes.
    if (m_hThread) {
        SetEvent(m_hStop.Get());
        WaitForSingleObject(m_hThread.Get(), INFINITE);
    }
}

bool OutboxSender::Start(ravelbase::Failure *pFailure)
{
    // Manual reset: once set, the event stays set, so both the check inside a pass and the wait in
    // ThreadMain see it.
    m_hStop.Attach(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (m_hStop)
        m_hThread.Attach(CreateThread(nullptr, 0, ThreadMain, this, 0, nullptr));
    if (!m_hThread)
        return ravelbase::FailWithLastError(pFailure, "cannot start the outbox's thread");
    return true;
}

std::vector<StoredSendResult> OutboxSender::Pass()
{
    std::lock_guard<std::mutex> hold(m_pass);
    if (!m_session)
        m_session = std::make_unique<UpstreamSession>(m_upstream);
    std::vector<StoredSendResult> results;
    SendWaitingMessages(m_outbox, m_session.get(), [&](const StoredSendResult &result) {
        results.push_back(result);
        m_pfnLog(OutboxLogLine(result));
        // False asks for no further message. Before Start there is no event, the wait fails, and
        // the pass goes on.
        return WaitForSingleObject(m_hStop.Get(), 0) != WAIT_OBJECT_0;
    });
    // Not kept open between passes minutes apart: the upstream would close it.
    m_session.reset();
    return results;
}

std::vector<StoredSendResult> OutboxSender::Flush()
{
    return Pass();
}

DWORD WINAPI OutboxSender::ThreadMain(void *pvSender)
{
    auto *pSender = static_cast<OutboxSender *>(pvSender);
    do {
        pSender->Pass();
    } while (WaitForSingleObject(pSender->m_hStop.Get(), pSender->m_dwRetryMs) == WAIT_TIMEOUT);
    return 0;
}

} // namespace ravelproxy
