// More sockets in one select than the server ever holds.
#define FD_SETSIZE 512
#include "proxy_server.h"

#include <ws2tcpip.h>

#include <cstdio>
#include <ctime>

#include "support/loopback_listener.h"

namespace ravelproxy {

using ravelgate::ScopedSocket;
using ravelgate::SetNonBlocking;

struct ProxyServer::Connection
{
    ScopedSocket socket;
    std::unique_ptr<SmtpSession> session;
    std::shared_ptr<JudgeJob> job; // the message waiting for its verdict
    std::string output;
    DWORD tLastActivity = 0; // the last line that ended, or our last answer
    unsigned long nSession = 0;
    bool bClientGone = false;
};

namespace {

std::string Narrow(const std::wstring &text)
{
    int cb = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(cb > 0 ? static_cast<size_t>(cb - 1) : 0, '\0');
    if (cb > 1)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &narrow[0], cb, nullptr, nullptr);
    return narrow;
}

// One line per message: who, how many, how big, the verdict and where it
// went. Never the subject, the body or anything secret.
std::string LogLine(unsigned long nSession, const JudgeJob &job)
{
    const SmtpMessage &message = job.message;
    char szTime[32];
    std::time_t now = std::time(nullptr);
    std::strftime(szTime, sizeof(szTime), "%Y-%m-%d %H:%M:%S", std::gmtime(&now));
    char szCounts[160];
    std::snprintf(szCounts, sizeof(szCounts), "%s UTC session %lu from <", szTime, nSession);
    std::string line = szCounts + message.sender + ">";
    // The module's time in the verdict call, for the cost of the proxy
    // itself to be told apart.
    std::snprintf(szCounts, sizeof(szCounts), " recipients %u size %u verdict %ld in %.3f ms reply \"",
                  static_cast<unsigned>(message.recipients.size()), static_cast<unsigned>(message.data.size()),
                  static_cast<long>(job.nVerdict), job.dVerdictMs);
    line += szCounts + job.reply + "\"";
    if (!job.where.empty())
        line += " " + job.where;
    return line;
}

} // namespace

ProxyServer::ProxyServer(const ProxySettings &settings)
    : m_settings(settings), m_outbox(settings.outbox), m_quarantine(settings.quarantine), m_log(settings.logFile)
{
}

ProxyServer::~ProxyServer()
{
    m_connections.clear();
    m_listeners.clear();
}

bool ProxyServer::Listen(std::string *pError)
{
    DWORD dwError = 0;
    if (!m_log.Open(&dwError)) {
        *pError = "cannot open the log file (error " + std::to_string(dwError) + ")";
        return false;
    }
    ScopedSocket v4;
    int nError = ravelgate::ListenOnLoopback(m_settings.nPort, &v4, &m_nPort);
    if (nError != 0) {
        *pError = "cannot listen on 127.0.0.1:" + std::to_string(m_settings.nPort) + " (error " +
                  std::to_string(nError) + ")";
        return false;
    }
    m_listeners.push_back(std::move(v4));

    m_wake.Attach(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    m_wakeAddress.sin_family = AF_INET;
    m_wakeAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int cbAddress = sizeof(m_wakeAddress);
    if (!m_wake || bind(m_wake.Get(), reinterpret_cast<const sockaddr *>(&m_wakeAddress), sizeof(m_wakeAddress)) != 0 ||
        getsockname(m_wake.Get(), reinterpret_cast<sockaddr *>(&m_wakeAddress), &cbAddress) != 0 ||
        !SetNonBlocking(m_wake.Get())) {
        *pError = "cannot make the loop's wake-up socket (error " + std::to_string(WSAGetLastError()) + ")";
        return false;
    }

    // ::1 as well where the system has it, on the same port.
    ScopedSocket v6(socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP));
    if (v6) {
        sockaddr_in6 address6 = {};
        address6.sin6_family = AF_INET6;
        address6.sin6_addr = in6addr_loopback;
        address6.sin6_port = htons(m_nPort);
        DWORD dwOnly = 1;
        setsockopt(v6.Get(), IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char *>(&dwOnly), sizeof(dwOnly));
        if (bind(v6.Get(), reinterpret_cast<const sockaddr *>(&address6), sizeof(address6)) == 0 &&
            listen(v6.Get(), SOMAXCONN) == 0 && SetNonBlocking(v6.Get()))
            m_listeners.push_back(std::move(v6));
    }
    return true;
}

void ProxyServer::Accept(SOCKET listener)
{
    for (int i = 0; i < 64; ++i) {
        ScopedSocket accepted(accept(listener, nullptr, nullptr));
        if (!accepted)
            return;
        if (!SetNonBlocking(accepted.Get()))
            continue;
        if (m_connections.size() >= m_settings.nMaxSessions) {
            static const char Busy[] = "421 4.3.2 Too many sessions, try again later\r\n";
            send(accepted.Get(), Busy, sizeof(Busy) - 1, 0);
            continue;
        }
        auto connection = std::make_unique<Connection>();
        connection->socket = std::move(accepted);
        connection->session = std::make_unique<SmtpSession>(m_settings.limits, "localhost");
        connection->output = connection->session->Greeting();
        connection->tLastActivity = GetTickCount();
        connection->nSession = m_nNextSession++;
        m_connections.push_back(std::move(connection));
    }
}

void ProxyServer::Read(Connection *pConnection)
{
    char buffer[16 * 1024];
    int n = recv(pConnection->socket.Get(), buffer, sizeof(buffer), 0);
    if (n == 0 || (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK)) {
        // A message not yet ended is simply gone: nothing is judged or kept.
        pConnection->bClientGone = true;
        return;
    }
    if (n < 0)
        return;
    const unsigned long nLinesBefore = pConnection->session->LinesEnded();
    pConnection->session->Feed(buffer, static_cast<size_t>(n));
    if (pConnection->session->LinesEnded() != nLinesBefore)
        pConnection->tLastActivity = GetTickCount();
    pConnection->output += pConnection->session->TakeOutput();
}

void ProxyServer::Write(Connection *pConnection)
{
    while (!pConnection->output.empty()) {
        int n = send(pConnection->socket.Get(), pConnection->output.data(),
                     static_cast<int>(pConnection->output.size()), 0);
        if (n <= 0) {
            if (WSAGetLastError() != WSAEWOULDBLOCK)
                pConnection->bClientGone = true;
            return;
        }
        pConnection->output.erase(0, static_cast<size_t>(n));
    }
}

void ProxyServer::Dispose(JudgeJob *pJob)
{
    JudgeJob &job = *pJob;
    std::wstring path;
    DWORD dwError = 0;
    if (job.nVerdict == VerdictStop) {
        const std::string because = job.reason.empty() ? std::string() : " (" + job.reason + ")";
        if (m_quarantine.Save(job.message, job.tArrived, "stopped as possibly sent by a mass-mailing worm" + because,
                              &path, &dwError)) {
            job.reply = "554 5.7.1 Refused: this message looks like it was sent by a mass-mailing worm" + because;
            job.where = "quarantine " + Narrow(path);
        } else {
            job.reply = "451 4.3.0 The message could not be kept; try again later";
            job.where = "quarantine failed, error " + std::to_string(dwError);
        }
        return;
    }
    SmtpMessage passed = job.message;
    if (job.nVerdict == VerdictReported)
        passed.data = "X-Ravelgate-Report: possibly sent by a mass-mailing worm (reported, not stopped" +
                      (job.reason.empty() ? std::string() : "; " + job.reason) + ")\r\n" + passed.data;
    if (!m_settings.upstream.host.empty()) {
        if (!m_upstream)
            m_upstream = std::make_unique<UpstreamSession>(m_settings.upstream);
        RelayResult relayed = m_upstream->Relay(passed);
        job.reply = relayed.reply;
        job.where = "upstream said \"" + relayed.upstreamReply + "\"";
    } else if (m_outbox.Save(passed, job.tArrived, std::string(), &path, &dwError)) {
        job.reply = "250 2.0.0 Message accepted";
        job.where = "outbox " + Narrow(path);
    } else {
        // Nothing is accepted that is not passed on: the client tries again.
        job.reply = "451 4.3.0 The message could not be kept; try again later";
        job.where = "outbox failed, error " + std::to_string(dwError);
    }
    if (job.nVerdict != VerdictAllow && job.nVerdict != VerdictReported)
        job.where += job.note.empty() ? " (the verdict call ended early)" : " (" + job.note + ")";
}

void ProxyServer::Wake()
{
    static const char Byte = 0;
    sendto(m_wake.Get(), &Byte, 1, 0, reinterpret_cast<const sockaddr *>(&m_wakeAddress), sizeof(m_wakeAddress));
}

void ProxyServer::Finish(Connection *pConnection)
{
    const JudgeJob &job = *pConnection->job;
    m_log.Write(LogLine(pConnection->nSession, job));
    const std::string reply = job.reply;
    pConnection->job.reset();
    // The client waited for us (a person may have taken minutes over the
    // alert): its idle time starts with our answer.
    pConnection->tLastActivity = GetTickCount();
    pConnection->session->FinishMessage(reply);
    pConnection->output += pConnection->session->TakeOutput();
}

void ProxyServer::Run(VerdictJudge *pJudge, volatile LONG *pbStop)
{
    while (!*pbStop) {
        fd_set readable;
        fd_set writable;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        for (const ScopedSocket &listener : m_listeners)
            FD_SET(listener.Get(), &readable);
        FD_SET(m_wake.Get(), &readable);
        for (const auto &c : m_connections) {
            // A session whose message waits reads nothing more until it is answered.
            if (!c->job && !c->session->IsClosing() && !c->bClientGone)
                FD_SET(c->socket.Get(), &readable);
            if (!c->output.empty())
                FD_SET(c->socket.Get(), &writable);
        }
        timeval wait = {0, 50 * 1000};
        if (select(0, &readable, &writable, nullptr, &wait) == SOCKET_ERROR)
            Sleep(50);

        for (const ScopedSocket &listener : m_listeners)
            if (FD_ISSET(listener.Get(), &readable))
                Accept(listener.Get());
        if (FD_ISSET(m_wake.Get(), &readable)) {
            char drained[64];
            while (recv(m_wake.Get(), drained, sizeof(drained), 0) > 0) {
            }
        }

        for (size_t i = 0; i < m_connections.size();) {
            Connection *c = m_connections[i].get();
            if (FD_ISSET(c->socket.Get(), &readable))
                Read(c);
            if (!c->job && c->session->HasMessage() && !c->bClientGone) {
                c->job = std::make_shared<JudgeJob>();
                c->job->message = c->session->Message();
                c->job->tArrived = static_cast<int64_t>(std::time(nullptr));
                pJudge->Submit(c->job);
            }
            if (c->job && c->job->bDone)
                Finish(c);
            if (!c->job && !c->session->IsClosing() && !c->bClientGone &&
                GetTickCount() - c->tLastActivity > m_settings.dwIdleTimeoutMs) {
                c->output += "421 4.4.2 Idle for too long, closing the connection\r\n";
                c->bClientGone = true; // after this last reply
                Write(c);
            }
            if (!c->output.empty() && !c->bClientGone)
                Write(c);
            bool bDone = (c->bClientGone && !c->job) || (c->session->IsClosing() && c->output.empty());
            if (bDone)
                m_connections.erase(m_connections.begin() + static_cast<std::ptrdiff_t>(i));
            else
                ++i;
        }
    }
}

} // namespace ravelproxy
