// The proxy's listening side: 127.0.0.1 (and ::1 where the system has it)
// and no other address, since without client authentication a listener on
// another interface would be an open relay. Every connection is an SMTP
// session; every message whose data ended is judged in order by the
// judging thread, then kept in the outbox or the quarantine, and only then
// answered. The loop never waits on one client.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "message_log.h"
#include "support/scoped_socket.h"
#include "message_store.h"
#include "smtp_session.h"
#include "upstream_client.h"
#include "verdict_judge.h"

namespace ravelproxy {

struct ProxySettings
{
    USHORT nPort = 2525; // 0: the system picks one
    std::wstring outbox;
    std::wstring quarantine;
    std::wstring logFile;      // empty: the log goes to standard output only
    UpstreamSettings upstream; // no host: the outbox takes what may go
    bool bQueryOnly = false;
    SmtpLimits limits;
    DWORD dwIdleTimeoutMs = 5 * 60 * 1000; // RFC 5321 4.5.3.2.7 asks for at least 5 minutes
    size_t nMaxSessions = 100;
};

class ProxyServer
{
public:
    explicit ProxyServer(const ProxySettings &settings);
    ~ProxyServer();
    ProxyServer(const ProxyServer &) = delete;
    ProxyServer &operator=(const ProxyServer &) = delete;

    // Opens the log and binds the loopback addresses; false with the reason.
    bool Listen(std::string *pError);
    USHORT Port() const { return m_nPort; }
    // Serves until *pbStop is set.
    void Run(VerdictJudge *pJudge, volatile LONG *pbStop);
    // What becomes of a judged message; called on the judging thread, the
    // only one that touches the outbox, the quarantine and the upstream.
    void Dispose(JudgeJob *pJob);
    // Ends the serving loop's wait at once (from any thread): a verdict is
    // answered when it is ready, not at the loop's next tick.
    void Wake();

private:
    struct Connection;

    void Accept(SOCKET listener);
    void Read(Connection *pConnection);
    void Write(Connection *pConnection);
    void Finish(Connection *pConnection);

    ProxySettings m_settings;
    std::vector<ravelgate::ScopedSocket> m_listeners;
    // A datagram socket on 127.0.0.1 that the loop also waits on; Wake
    // sends it a byte.
    ravelgate::ScopedSocket m_wake;
    sockaddr_in m_wakeAddress = {};
    std::vector<std::unique_ptr<Connection>> m_connections;
    USHORT m_nPort = 0;
    unsigned long m_nNextSession = 1;
    MessageStore m_outbox;
    MessageStore m_quarantine;
    MessageLog m_log;
    std::unique_ptr<UpstreamSession> m_upstream; // made and used on the judging thread
};

} // namespace ravelproxy
