// The outbox as a queue: once an upstream is set, what waits in the outbox
// (kept while none was set, or told to wait by the upstream) is sent on,
// oldest first, when the proxy starts and then every few minutes, on a
// thread of its own so that no session waits for it. It has its own
// upstream session; the judging thread's is never shared.
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "suite/proxy/stored_relay.h"
#include "support/unique_resource.h"
#include "suite/proxy/upstream_client.h"

namespace ravelproxy {

class OutboxSender
{
public:
    // pfnLog gets one line per message sent or kept, on the sender's thread.
    OutboxSender(const UpstreamSettings &upstream, const std::wstring &outbox, DWORD dwRetryMs,
                 std::function<void(const std::string &)> pfnLog);
    // Stops the thread, after the message it sends now.
    ~OutboxSender();
    OutboxSender(const OutboxSender &) = delete;
    OutboxSender &operator=(const OutboxSender &) = delete;

    // The first pass begins at once. False with the system's error code.
    bool Start(ravelbase::Failure *pFailure);
    // A pass now, on the caller's thread (one pass at a time): the results,
    // also logged.
    std::vector<StoredSendResult> Flush();

private:
    static DWORD WINAPI ThreadMain(void *pvSender);
    std::vector<StoredSendResult> Pass();

    UpstreamSettings m_upstream;
    std::wstring m_outbox;
    DWORD m_dwRetryMs;
    std::function<void(const std::string &)> m_pfnLog;
    std::mutex m_pass; // one pass at a time, on m_session
    std::unique_ptr<UpstreamSession> m_session;
    ravelgate::ScopedHandle m_hStop;
    ravelgate::ScopedHandle m_hThread;
};

// One line for the log: "outbox ID: sent, upstream said ...".
std::string OutboxLogLine(const StoredSendResult &result);

} // namespace ravelproxy
