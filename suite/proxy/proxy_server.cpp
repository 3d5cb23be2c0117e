// More sockets in one select than the server ever holds.
#define FD_SETSIZE 512
#include "suite/proxy/proxy_server.h"

#include <ws2tcpip.h>

#include <cstdio>
#include <ctime>

#include "suite/proxy/port_owner.h"
#include "suite/proxy/proxy_events.h"
#include "support/loopback_listener.h"
#include "suite/proxy/upstream_credentials.h"
#include "suite/base/text_conversion.h"

namespace ravelproxy {

using ravelgate::ScopedSocket;
using ravelgate::SetNonBlocking;

struct ProxyServer::Connection
{
    // The serving loop's, and its relay worker's while that one answers
    // the message: one thread at a time.
    std::mutex lock;
    ScopedSocket socket;
    std::unique_ptr<SmtpSession> session;
    std::shared_ptr<JudgeJob> job; // the message waiting for its verdict
    std::string output;
    DWORD tStarted = 0;
    DWORD tLastActivity = 0; // the last line that ended, or our last answer
    DWORD tLastSent = 0;     // the last time a byte of the replies went, or the replies began
    unsigned long nSession = 0;
    bool bClientGone = false;
    // While its message is under way the loop still reads what the client
    // sends, up to a bound, so that the client's next command wakes the
    // loop by itself once the worker has answered.
    bool bWatched = false;  // in the loop's read set while a message is under way
    size_t cbReadAhead = 0; // bytes read while the message was under way
    bool bEndRead = false;  // the connection's end was read then
};

namespace {

// Replies the loop holds for one client beside those its session holds.
constexpr size_t kMaxUnsent = 16 * 1024;
// What a client may send after its data while the message is under way
// before the loop stops reading it (the rest waits in the system).
constexpr size_t kMaxReadAhead = 4 * 1024;
// Reads of one client in one turn of the loop, at most.
constexpr int kReadsPerTurn = 4;

const char kQueryOnlyWhy[] = "testing only (--query-only), nothing is stopped";
const char kUnjudgedWhy[] = "the module could not judge the last message";

std::string Megabytes(uint64_t cb)
{
    return std::to_string((cb + 1024 * 1024 - 1) / (1024 * 1024)) + " MB";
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
    line += " recipients " + std::to_string(message.recipients.size()) + " size " + std::to_string(message.Size());
    std::snprintf(szCounts, sizeof(szCounts), " verdict %ld in %.3f ms reply \"", static_cast<long>(job.nVerdict),
                  job.dVerdictMs);
    line += szCounts + job.reply + "\"";
    if (!job.where.empty())
        line += " " + job.where;
    return line;
}

// Whether the client is still connected, without taking a byte of what it
// may have sent after its data: a closed connection reads as its end.
bool SocketStillConnected(SOCKET s)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval now = {0, 0};
    const int n = select(0, &readable, nullptr, nullptr, &now);
    if (n == SOCKET_ERROR)
        return false;
    if (n == 0)
        return true;
    char c = 0;
    const int nPeeked = recv(s, &c, 1, MSG_PEEK);
    return nPeeked > 0 || (nPeeked == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK);
}

} // namespace

ProxyServer::ProxyServer(const ProxySettings &settings)
    : m_settings(settings), m_outbox(settings.outbox, settings.cbOutboxLimit),
      m_quarantine(settings.quarantine, settings.cbQuarantineLimit), m_log(settings.logFile, settings.cbLogLimit)
{
}

ProxyServer::~ProxyServer()
{
    m_connections.clear();
    m_listeners.clear();
}

bool ProxyServer::Listen(ravelbase::Failure *pFailure)
{
    ravelbase::Failure logFailure;
    if (!m_log.Open(&logFailure))
        return ravelbase::Fail(pFailure, "cannot open the log file (error " + std::to_string(logFailure.nCode) + ")",
                               logFailure.nCode);
    ScopedSocket v4;
    int nError = ravelgate::ListenOnLoopback(m_settings.nPort, &v4, &m_nPort);
    if (nError == WSAEADDRINUSE || nError == WSAEACCES) {
        // Not our own proxy: that one was found by its pipe before.
        const std::string owner = PortOwner(m_settings.nPort);
        return ravelbase::Fail(pFailure,
                               "127.0.0.1:" + std::to_string(m_settings.nPort) + " is used by another program" +
                                   (owner.empty() ? std::string() : " (" + owner + ")"),
                               static_cast<unsigned long>(nError));
    }
    if (nError != 0)
        return ravelbase::Fail(pFailure,
                               "cannot listen on 127.0.0.1:" + std::to_string(m_settings.nPort) + " (error " +
                                   std::to_string(nError) + ")",
                               static_cast<unsigned long>(nError));
    m_listeners.push_back(std::move(v4));

    m_wake.Attach(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    m_wakeAddress.sin_family = AF_INET;
    m_wakeAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int cbAddress = sizeof(m_wakeAddress);
    if (!m_wake || bind(m_wake.Get(), reinterpret_cast<const sockaddr *>(&m_wakeAddress), sizeof(m_wakeAddress)) != 0 ||
        getsockname(m_wake.Get(), reinterpret_cast<sockaddr *>(&m_wakeAddress), &cbAddress) != 0 ||
        !SetNonBlocking(m_wake.Get())) {
        const int nWakeError = WSAGetLastError();
        return ravelbase::Fail(pFailure,
                               "cannot make the loop's wake-up socket (error " + std::to_string(nWakeError) + ")",
                               static_cast<unsigned long>(nWakeError));
    }

    // ::1 as well where the system has it, on the same port, as exclusively.
    ScopedSocket v6(socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP));
    if (v6) {
        sockaddr_in6 address6 = {};
        address6.sin6_family = AF_INET6;
        address6.sin6_addr = in6addr_loopback;
        address6.sin6_port = htons(m_nPort);
        DWORD dwOnly = 1;
        BOOL bExclusive = TRUE;
        setsockopt(v6.Get(), IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char *>(&dwOnly), sizeof(dwOnly));
        setsockopt(v6.Get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&bExclusive),
                   sizeof(bExclusive));
        if (bind(v6.Get(), reinterpret_cast<const sockaddr *>(&address6), sizeof(address6)) == 0 &&
            listen(v6.Get(), SOMAXCONN) == 0 && SetNonBlocking(v6.Get()))
            m_listeners.push_back(std::move(v6));
    }
    if (m_settings.auth.bRequired)
        m_log.Notice("clients must give the proxy login (AUTH PLAIN or LOGIN; ravelproxy --client-login shows it)");
    else
        m_log.Notice("WARNING: --no-client-auth: any program of any user of this computer can send mail through "
                     "this proxy; the upstream credentials are used only for clients that give the login");
    // The module is loaded by now (the judge started first).
    if (m_pObserver)
        m_pObserver->OnProtectionChanged(!m_settings.bQueryOnly, m_settings.bQueryOnly ? kQueryOnlyWhy : "");
    return true;
}

// At the bound, the session that has waited longest without a message
// under way and without the login makes room for the newcomer, so that
// idle or hostile connections cannot keep the user's own client out.
bool ProxyServer::MakeRoom()
{
    Connection *pOldest = nullptr;
    size_t nLive = 0;
    for (const auto &c : m_connections) {
        std::lock_guard<std::mutex> held(c->lock);
        if (c->bClientGone || c->session->IsClosing())
            continue;
        ++nLive;
        if (!c->job && c->session->IsIdle() && !c->session->IsAuthenticated() &&
            (!pOldest || static_cast<LONG>(c->tLastActivity - pOldest->tLastActivity) < 0))
            pOldest = c.get();
    }
    if (nLive < m_settings.nMaxSessions)
        return true;
    if (!pOldest)
        return false;
    std::lock_guard<std::mutex> held(pOldest->lock);
    pOldest->session->Close("421 4.3.2 Too many sessions; closing the one idle longest");
    TakeReplies(pOldest);
    Write(pOldest);
    pOldest->bClientGone = true;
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
        if (!MakeRoom()) {
            static const char Busy[] = "421 4.3.2 Too many sessions, try again later\r\n";
            send(accepted.Get(), Busy, sizeof(Busy) - 1, 0);
            continue;
        }
        auto connection = std::make_unique<Connection>();
        connection->socket = std::move(accepted);
        connection->session =
            std::make_unique<SmtpSession>(m_settings.limits, "localhost", m_settings.spool, m_settings.auth);
        connection->output = connection->session->Greeting();
        connection->tStarted = connection->tLastActivity = connection->tLastSent = GetTickCount();
        connection->nSession = m_nNextSession++;
        m_connections.push_back(std::move(connection));
    }
}

void ProxyServer::TakeReplies(Connection *pConnection)
{
    // The session makes no more replies while these wait: its input waits too.
    if (pConnection->output.size() < kMaxUnsent) {
        if (pConnection->output.empty())
            pConnection->tLastSent = GetTickCount();
        pConnection->output += pConnection->session->TakeOutput();
    }
}

void ProxyServer::Read(Connection *pConnection)
{
    char buffer[16 * 1024];
    // A read that filled what was asked for leaves more waiting: it is read
    // again at once rather than after another select, a few times a turn so
    // that one client's large message does not hold up the others.
    for (int nRead = 0; nRead < kReadsPerTurn; ++nRead) {
        const bool bUnderWay = pConnection->job != nullptr;
        const int cbWanted = static_cast<int>(bUnderWay ? kMaxReadAhead - pConnection->cbReadAhead : sizeof(buffer));
        if (cbWanted <= 0)
            return;
        int n = recv(pConnection->socket.Get(), buffer, cbWanted, 0);
        if (n == 0 || (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK)) {
            // The message under way is answered first (the commands read
            // after it, too): its worker tells a client that is gone.
            if (bUnderWay)
                pConnection->bEndRead = true;
            else // a message not yet ended is simply gone: nothing is judged or kept
                pConnection->bClientGone = true;
            return;
        }
        if (n < 0)
            return;
        if (bUnderWay)
            pConnection->cbReadAhead += static_cast<size_t>(n);
        const unsigned long nLinesBefore = pConnection->session->LinesEnded();
        pConnection->session->Feed(buffer, static_cast<size_t>(n));
        if (pConnection->session->LinesEnded() != nLinesBefore)
            pConnection->tLastActivity = GetTickCount();
        // Read on only where the loop itself would read next turn.
        if (n < cbWanted || bUnderWay || pConnection->session->HasMessage() || !pConnection->session->WantsInput() ||
            pConnection->output.size() >= kMaxUnsent)
            return;
    }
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
        pConnection->tLastSent = GetTickCount();
    }
}

std::string ProxyServer::StoreFullNotice(const MessageStore &store, const char *pszWhat,
                                         const char *pszConsequence) const
{
    return std::string(pszWhat) + " full: its messages take up to its bound of " + Megabytes(store.Limit()) + " (" +
           ravelbase::Utf8FromWide(store.Folder()) + "); " + pszConsequence + " until there is room again";
}

namespace {

unsigned long LocalDate()
{
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    return now.wYear * 10000UL + now.wMonth * 100UL + now.wDay;
}

} // namespace

unsigned long ProxyServer::StoppedToday()
{
    std::lock_guard<std::mutex> held(m_stateLock);
    return m_nStoppedDay == LocalDate() ? m_nStoppedToday : 0;
}

void ProxyServer::CountStopped()
{
    const unsigned long nToday = LocalDate();
    std::lock_guard<std::mutex> held(m_stateLock);
    if (m_nStoppedDay != nToday) {
        m_nStoppedDay = nToday;
        m_nStoppedToday = 0;
    }
    ++m_nStoppedToday;
}

void ProxyServer::Reload()
{
    std::lock_guard<std::mutex> held(m_stateLock);
    m_bReloadAsked = true;
}

void ProxyServer::RefreshUpstream(RelaySlot *pSlot)
{
    std::lock_guard<std::mutex> upstreamHeld(m_upstreamLock);
    bool bAsked = false;
    {
        std::lock_guard<std::mutex> held(m_stateLock);
        std::swap(bAsked, m_bReloadAsked);
    }
    const FILETIME ftWritten = UpstreamCredentialsWritten();
    const bool bWritten = !m_bCredentialsSeen || CompareFileTime(&ftWritten, &m_ftCredentials) != 0;
    if (!bAsked && !bWritten) {
        if (!pSlot->upstream || pSlot->nGeneration != m_nUpstreamGeneration) {
            pSlot->upstream = std::make_unique<UpstreamSession>(m_settings.upstream);
            pSlot->nGeneration = m_nUpstreamGeneration;
        }
        return;
    }
    m_ftCredentials = ftWritten;
    m_bCredentialsSeen = true;
    UpstreamSettings &upstream = m_settings.upstream;
    const std::string name = upstream.host + ":" + std::to_string(upstream.nPort);
    UpstreamCredentials credentials;
    const bool bKept = LoadUpstreamCredentials(name, &credentials);
    const bool bChanged = credentials.user != upstream.user || credentials.password != upstream.password;
    if (bChanged) {
        WipeSecret(&upstream.password);
        upstream.user = credentials.user;
        upstream.password = credentials.password;
    }
    WipeSecret(&credentials.password);
    // A session kept open was signed in with the old ones, and its
    // certificate checked against the roots trusted then.
    if (bChanged || bAsked)
        ++m_nUpstreamGeneration;
    if (!pSlot->upstream || pSlot->nGeneration != m_nUpstreamGeneration) {
        pSlot->upstream = std::make_unique<UpstreamSession>(upstream);
        pSlot->nGeneration = m_nUpstreamGeneration;
    }
    if (bChanged)
        m_log.Notice("upstream credentials for " + name +
                     (bKept ? " reloaded: the next message signs in with them"
                            : " are no longer kept: messages go on without signing in"));
    else if (bAsked)
        m_log.Notice("reloaded: the upstream credentials for " + name +
                     " are as they were; the next connection checks the server's certificate against the roots "
                     "trusted now");
}

bool ProxyServer::Prepare(JudgeJob *pJob, RelaySlot *pSlot)
{
    JudgeJob &job = *pJob;
    if (!m_settings.upstream.host.empty()) {
        RefreshUpstream(pSlot);
        RelayResult failure;
        if (pSlot->upstream->Begin(job.message, job.message.bAuthenticated, &failure)) {
            m_upstreamWatch.Reached();
            return true;
        }
        // 4.4.1: the server did not answer as a server does, or not at all.
        if (failure.reply.compare(0, 9, "451 4.4.1") == 0 && m_upstreamWatch.Failed(GetTickCount()))
            WriteUpstreamUnreachableEvent(m_settings.upstream.host + ":" + std::to_string(m_settings.upstream.nPort),
                                          failure.reply);
        job.reply = failure.reply;
        job.where = "not judged: upstream said \"" + failure.upstreamReply + "\" to the envelope";
        return false;
    }
    ravelbase::Failure unkept;
    std::lock_guard<std::mutex> held(m_storeLock);
    if (m_outbox.Prepare(job.message, job.tArrived, std::string(), std::string(), &job.prepared, &unkept)) {
        m_bOutboxFullNoticed = false;
        return true;
    }
    // Nothing is accepted that is not passed on: the client tries again.
    job.reply = "451 4.3.0 The message could not be kept; try again later";
    if (unkept.nCode == kStoreFull) {
        job.where = "not judged: outbox full";
        if (!m_bOutboxFullNoticed)
            job.notice = StoreFullNotice(m_outbox, "outbox", "messages that may go are told to try again later");
        m_bOutboxFullNoticed = true;
    } else {
        job.where = "not judged: outbox failed, error " + std::to_string(unkept.nCode);
    }
    return false;
}

std::string ProxyServer::Quarantine(JudgeJob *pJob, const std::string &note, bool *pbKept)
{
    std::lock_guard<std::mutex> held(m_storeLock);
    std::wstring path;
    ravelbase::Failure unkept;
    const bool bKept = m_quarantine.Save(pJob->message, pJob->tArrived, note, &path, &unkept);
    if (pbKept)
        *pbKept = bKept;
    if (bKept) {
        m_bQuarantineFullNoticed = false;
        return "quarantine " + ravelbase::Utf8FromWide(path);
    }
    if (unkept.nCode != kStoreFull)
        return "quarantine failed (error " + std::to_string(unkept.nCode) + "), not kept";
    if (!m_bQuarantineFullNoticed)
        pJob->notice = StoreFullNotice(m_quarantine, "quarantine", "stopped messages are still refused but not kept");
    m_bQuarantineFullNoticed = true;
    return "quarantine full, not kept";
}

void ProxyServer::Dispose(JudgeJob *pJob, RelaySlot *pSlot)
{
    JudgeJob &job = *pJob;
    const bool bUpstream = !m_settings.upstream.host.empty();
    const bool bUnjudged =
        job.nVerdict != VerdictAllow && job.nVerdict != VerdictStop && job.nVerdict != VerdictReported;
    auto dropPrepared = [&]() {
        if (bUpstream && pSlot->upstream)
            pSlot->upstream->Abort();
        job.prepared.Abandon();
    };
    if (m_pObserver)
        m_pObserver->OnProtectionChanged(!bUnjudged && !m_settings.bQueryOnly, bUnjudged               ? kUnjudgedWhy
                                                                               : m_settings.bQueryOnly ? kQueryOnlyWhy
                                                                                                       : "");
    if (bUnjudged && !m_settings.bPassUnjudged) {
        dropPrepared();
        job.reply = "451 4.3.0 The message could not be judged; try again later";
        job.where = job.note.empty() ? "not judged: the verdict call ended early" : job.note;
        return;
    }
    // Flagged, but the module could show nobody its alert and so let it go:
    // nobody decided. It is held as a stop is, and the person can release
    // it (--pass-unjudged lets it go as the module said).
    const bool bHeldUnasked = job.nVerdict == VerdictAllow && job.bNobodyAsked && !m_settings.bPassUnjudged;
    if (job.nVerdict == VerdictStop || bHeldUnasked) {
        CountStopped();
        dropPrepared();
        const std::string because = job.reason.empty() ? std::string() : " (" + job.reason + ")";
        // Refused whether or not it could be kept: the verdict stands, and
        // the client's own copy is still there.
        bool bKept = false;
        if (bHeldUnasked) {
            job.where = Quarantine(pJob,
                                   "held: flagged as possibly sent by a mass-mailing worm and nobody could be "
                                   "asked (no alert could be shown)" +
                                       because,
                                   &bKept);
            job.reply = "554 5.7.1 Held: this message looks like it was sent by a mass-mailing worm and nobody "
                        "could be asked to confirm" +
                        because;
        } else {
            job.where = Quarantine(pJob, "stopped as possibly sent by a mass-mailing worm" + because, &bKept);
            job.reply = "554 5.7.1 Refused: this message looks like it was sent by a mass-mailing worm" + because;
        }
        WriteProxyRefusedEvent(job.reply, job.client, job.message.recipients.size(), bKept ? job.where : "");
        if (m_pObserver)
            m_pObserver->OnMessageStopped(job.message.recipients.size(), bKept);
        return;
    }
    // The client may have given up while the message was judged (a person
    // may take minutes over an alert): then it will send it again, and
    // that copy is the only one to go.
    if (!ClientStillConnected(*static_cast<Connection *>(job.pOwner))) {
        dropPrepared();
        job.where = "client gone, not sent; " +
                    Quarantine(pJob, "not sent: the client was gone (client gone) before its message could go");
        job.reply = "421 4.4.2 The client was gone before its message could go";
        return;
    }
    const std::string reportField =
        job.nVerdict == VerdictReported
            ? "X-Ravelgate-Report: possibly sent by a mass-mailing worm (reported, not stopped" +
                  (job.reason.empty() ? std::string() : "; " + job.reason) + ")\r\n"
            : std::string();
    if (bUpstream) {
        RelayResult relayed = pSlot->upstream->Complete(job.message, reportField);
        job.reply = relayed.reply;
        job.where = "upstream said \"" + relayed.upstreamReply + "\"";
    } else {
        // The file written before the verdict; a reported one is written
        // again with the report at its top.
        std::lock_guard<std::mutex> held(m_storeLock);
        std::wstring path;
        ravelbase::Failure unkept;
        const bool bKept = (reportField.empty() || m_outbox.Prepare(job.message, job.tArrived, std::string(),
                                                                    reportField, &job.prepared, &unkept)) &&
                           m_outbox.Commit(&job.prepared, &path, &unkept);
        if (bKept) {
            job.reply = "250 2.0.0 Message accepted";
            job.where = "outbox " + ravelbase::Utf8FromWide(path);
        } else {
            job.reply = "451 4.3.0 The message could not be kept; try again later";
            job.where = "outbox failed, error " + std::to_string(unkept.nCode);
        }
    }
    if (bUnjudged)
        job.where += " (" + (job.note.empty() ? std::string("the verdict call ended early") : job.note) +
                     "; passed unjudged as set)";
}

void ProxyServer::Wake()
{
    // One byte until the loop drains it: it looks at every connection then.
    if (InterlockedExchange(&m_bWakePending, 1) != 0)
        return;
    static const char Byte = 0;
    sendto(m_wake.Get(), &Byte, 1, 0, reinterpret_cast<const sockaddr *>(&m_wakeAddress), sizeof(m_wakeAddress));
}

bool ProxyServer::ClientStillConnected(Connection &connection)
{
    {
        std::lock_guard<std::mutex> held(connection.lock);
        // What the loop read after the data is what the system would hold
        // before the connection's end.
        if (connection.cbReadAhead > 0)
            return true;
        if (connection.bEndRead)
            return false;
    }
    return SocketStillConnected(connection.socket.Get());
}

void ProxyServer::Answer(JudgeJob *pJob)
{
    Connection *c = static_cast<Connection *>(pJob->pOwner);
    // Logged before the client hears of it, without holding up the loop.
    if (!pJob->notice.empty())
        m_log.Notice(pJob->notice);
    m_log.Write(LogLine(c->nSession, *pJob));
    bool bLoopNeeded = true;
    {
        std::lock_guard<std::mutex> held(c->lock);
        Finish(c);
        TakeReplies(c);
        if (!c->output.empty() && !c->bClientGone)
            Write(c);
        // The loop waits on this client's next bytes by itself unless it
        // has more to do for it: replies left to write, a message to hand
        // over, an end to act on, input it stopped reading.
        bLoopNeeded = !c->bWatched || !c->output.empty() || c->bClientGone || c->bEndRead || c->session->HasMessage() ||
                      c->session->IsClosing();
    }
    if (bLoopNeeded)
        Wake();
}

void ProxyServer::Finish(Connection *pConnection)
{
    const std::string reply = pConnection->job->reply;
    pConnection->job.reset();
    pConnection->cbReadAhead = 0;
    // The client waited for us (a person may have taken minutes over the
    // alert): its idle time starts with our answer.
    pConnection->tLastActivity = GetTickCount();
    pConnection->session->FinishMessage(reply);
}

void ProxyServer::StartOutboxSender()
{
    if (m_settings.upstream.host.empty())
        return;
    m_outboxSender = std::make_unique<OutboxSender>(m_settings.upstream, m_settings.outbox, m_settings.dwOutboxRetryMs,
                                                    [this](const std::string &line) {
                                                        std::lock_guard<std::mutex> hold(m_senderLinesLock);
                                                        m_senderLines.push_back(line);
                                                        Wake();
                                                    });
    ravelbase::Failure failure;
    if (!m_outboxSender->Start(&failure)) {
        m_outboxSender.reset();
        m_log.Notice("the outbox cannot be sent on: no thread for it (error " + std::to_string(failure.nCode) + ")");
    }
}

// Only the loop writes the log: the sender's lines are written here.
void ProxyServer::WriteSenderLines()
{
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> hold(m_senderLinesLock);
        lines.swap(m_senderLines);
    }
    for (const std::string &line : lines)
        m_log.Write(line);
}

bool ProxyServer::FlushOutbox(std::vector<StoredSendResult> *pResults)
{
    if (!m_outboxSender)
        return false;
    *pResults = m_outboxSender->Flush();
    return true;
}

void ProxyServer::Run(VerdictJudge *pJudge, volatile LONG *pbStop)
{
    ravelbase::Failure unstarted;
    if (!m_relay.Start(
            m_settings.nRelayWorkers ? m_settings.nRelayWorkers : 1, pJudge,
            [this](JudgeJob *pJob, RelaySlot *pSlot) { return Prepare(pJob, pSlot); },
            [this](JudgeJob *pJob, RelaySlot *pSlot) { Dispose(pJob, pSlot); },
            [this](JudgeJob *pJob) { Answer(pJob); }, &unstarted)) {
        m_log.Notice(unstarted.text);
        return;
    }
    StartOutboxSender();
    while (!*pbStop) {
        WriteSenderLines();
        fd_set readable;
        fd_set writable;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        for (const ScopedSocket &listener : m_listeners)
            FD_SET(listener.Get(), &readable);
        FD_SET(m_wake.Get(), &readable);
        for (const auto &c : m_connections) {
            std::lock_guard<std::mutex> held(c->lock);
            // A session whose replies wait to be read reads nothing more;
            // one whose message waits reads ahead up to its bound.
            const bool bUnderWay = c->job != nullptr;
            const bool bReading =
                !c->bClientGone && c->output.size() < kMaxUnsent &&
                (bUnderWay ? !c->bEndRead && c->cbReadAhead < kMaxReadAhead : c->session->WantsInput());
            c->bWatched = bUnderWay && bReading;
            if (bReading)
                FD_SET(c->socket.Get(), &readable);
            if (!c->output.empty())
                FD_SET(c->socket.Get(), &writable);
        }
        timeval wait = {0, 50 * 1000};
        const int nReady = select(0, &readable, &writable, nullptr, &wait);
        if (nReady == SOCKET_ERROR) {
            Sleep(50);
            FD_ZERO(&readable);
            FD_ZERO(&writable);
        }

        for (const ScopedSocket &listener : m_listeners)
            if (FD_ISSET(listener.Get(), &readable))
                Accept(listener.Get());
        if (FD_ISSET(m_wake.Get(), &readable)) {
            // Cleared first: a job done from here on sends a byte of its
            // own. One read: a byte sent since makes the next turn's.
            InterlockedExchange(&m_bWakePending, 0);
            char drained[64];
            recv(m_wake.Get(), drained, sizeof(drained), 0);
        }
        for (size_t i = 0; i < m_connections.size();) {
            Connection *c = m_connections[i].get();
            std::unique_lock<std::mutex> held(c->lock);
            if (FD_ISSET(c->socket.Get(), &readable))
                Read(c);
            if (!c->job && c->session->HasMessage() && !c->bClientGone) {
                c->job = std::make_shared<JudgeJob>();
                c->job->message = c->session->Message();
                c->job->tArrived = static_cast<int64_t>(std::time(nullptr));
                c->job->client = c->socket.Get();
                c->job->pOwner = c;
                c->bWatched = false;
                m_relay.Submit(c->job);
            }
            const bool bEnded = ServeConnection(c);
            held.unlock();
            if (bEnded)
                m_connections.erase(m_connections.begin() + static_cast<std::ptrdiff_t>(i));
            else
                ++i;
        }
    }
    // Every message under way is finished (one not yet begun is told to try
    // again later) and its client answered before the sessions close.
    m_relay.Stop();
    for (size_t i = 0; i < m_connections.size();) {
        std::unique_lock<std::mutex> held(m_connections[i]->lock);
        const bool bEnded = ServeConnection(m_connections[i].get());
        held.unlock();
        if (bEnded)
            m_connections.erase(m_connections.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
    m_outboxSender.reset();
    WriteSenderLines();
}

bool ProxyServer::ServeConnection(Connection *c)
{
    // How long since a time of the connection's; times set after the
    // loop began count as now.
    auto since = [](DWORD t) {
        const LONG n = static_cast<LONG>(GetTickCount() - t);
        return n > 0 ? static_cast<DWORD>(n) : 0;
    };
    if (!c->job && !c->session->IsClosing() && !c->bClientGone) {
        if (since(c->tLastActivity) > m_settings.dwIdleTimeoutMs)
            c->session->Close("421 4.4.2 Idle for too long, closing the connection");
        else if (since(c->tStarted) > m_settings.dwMaxSessionMs)
            c->session->Close("421 4.4.2 The session has lasted too long, closing the connection");
    }
    TakeReplies(c);
    if (!c->output.empty() && !c->bClientGone)
        Write(c);
    // Replies that nobody reads: the client is not there for them.
    if (!c->output.empty() && since(c->tLastSent) > m_settings.dwUnreadRepliesMs)
        c->bClientGone = true;
    // An end read while the message was under way, once what came before
    // it is answered.
    if (c->bEndRead && !c->job && !c->session->HasMessage())
        c->bClientGone = true;
    return !c->job && (c->bClientGone || (c->session->IsClosing() && c->output.empty()));
}

} // namespace ravelproxy
