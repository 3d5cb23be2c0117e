// The proxy's listening side: 127.0.0.1 (and ::1 where the system has it)
// and no other address, bound exclusively so that no other program can
// take the port while the proxy runs. Every connection is an SMTP session
// whose client gives the user's proxy login; every message whose data
// ended goes to a relay worker, which readies it, has the judging thread
// judge it, then relays it or keeps it in the outbox or the quarantine;
// only then is it answered. The loop never
// waits on one client, and what a session holds is bounded whatever its
// client does: its data is spooled to a file, its replies stop being made
// while they go unread, and a session that sends nothing useful, lives too
// long, or does not read its replies is closed.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "suite/proxy/message_log.h"
#include "support/scoped_socket.h"
#include "suite/proxy/message_store.h"
#include "suite/proxy/proxy_observer.h"
#include "suite/proxy/outbox_sender.h"
#include "suite/proxy/relay_pool.h"
#include "suite/proxy/smtp_session.h"
#include "suite/proxy/upstream_client.h"
#include "suite/proxy/verdict_judge.h"
#include "suite/proxy/upstream_watch.h"

namespace ravelproxy {

struct ProxySettings
{
    USHORT nPort = 2525; // 0: the system picks one
    std::wstring outbox;
    std::wstring quarantine;
    std::wstring logFile;                      // empty: the log goes to standard output only
    uint64_t cbLogLimit = 10ULL * 1024 * 1024; // then the log file is rotated; 0: no bound
    std::wstring spool;                        // where data is spooled as it arrives; empty: the temporary folder
    UpstreamSettings upstream;                 // no host: the outbox takes what may go
    bool bQueryOnly = false;
    // A message the module could not judge (the verdict call failed) goes
    // on instead of being refused for now. Off: a guard fails closed.
    bool bPassUnjudged = false;
    SmtpLimits limits;
    ClientAuth auth;
    uint64_t cbQuarantineLimit = 1024ULL * 1024 * 1024; // 0: no bound
    uint64_t cbOutboxLimit = 1024ULL * 1024 * 1024;
    // With an upstream, what waits in the outbox is sent on at the start and then this often.
    DWORD dwOutboxRetryMs = 300 * 1000;
    DWORD dwIdleTimeoutMs = 5 * 60 * 1000; // RFC 5321 4.5.3.2.7 asks for at least 5 minutes
    DWORD dwMaxSessionMs = 30 * 60 * 1000;
    // A client whose replies nothing could be sent of for this long is dropped.
    DWORD dwUnreadRepliesMs = 60 * 1000;
    size_t nMaxSessions = 100;
    // Messages relayed at once, each worker with its own kept upstream session.
    size_t nRelayWorkers = 8;
    // Messages judged at once, each thread with its own apartment.
    size_t nJudgingThreads = kDefaultJudgingThreads;
};

class ProxyServer
{
public:
    explicit ProxyServer(const ProxySettings &settings);
    ~ProxyServer();
    ProxyServer(const ProxyServer &) = delete;
    ProxyServer &operator=(const ProxyServer &) = delete;

    // Opens the log and binds the loopback addresses; false with the reason.
    bool Listen(ravelbase::Failure *pFailure);
    USHORT Port() const { return m_nPort; }
    // ::1 is served as well.
    bool ServesIPv6() const { return m_listeners.size() > 1; }
    // Messages stopped since local midnight; from any thread.
    unsigned long StoppedToday();
    // From any thread: before the next message goes upstream, the
    // credentials are read again and the kept upstream session is closed,
    // so that the next one signs in with them and checks the server's
    // certificate against the roots trusted by then.
    void Reload();
    // Serves until *pbStop is set; messages under way then are answered
    // before it returns.
    void Run(VerdictJudge *pJudge, volatile LONG *pbStop);
    // Ends the serving loop's wait at once (from any thread): a verdict is
    // answered when it is ready, not at the loop's next tick.
    void Wake();
    // Told of each stop and of the protection's state from now on (null: no
    // one); set before Listen.
    void SetObserver(ProxyObserver *pObserver) { m_pObserver = pObserver; }
    // A line of the proxy's own in the log, with the time; from the serving
    // loop's thread, once Listen has opened the log.
    void Notice(const std::string &text) { m_log.Notice(text); }
    // What waits in the outbox sent on now, from any thread, one pass at a
    // time with the sender's own; false when no upstream is set.
    bool FlushOutbox(std::vector<StoredSendResult> *pResults);

private:
    struct Connection;

    void Accept(SOCKET listener);
    bool MakeRoom();
    void Read(Connection *pConnection);
    void Write(Connection *pConnection);
    void TakeReplies(Connection *pConnection);
    void Finish(Connection *pConnection);
    // On the relay worker once its message is done: the client is answered
    // from there, and the loop woken only when it has more to do for it.
    void Answer(JudgeJob *pJob);
    // On the relay worker: whether the message's client is still there.
    bool ClientStillConnected(Connection &connection);
    // Before a message is judged, on its relay worker: the upstream's
    // answer to its envelope, or its outbox file written. False when the
    // message is answered without a verdict (so it leaves no trace).
    bool Prepare(JudgeJob *pJob, RelaySlot *pSlot);
    // What becomes of a judged message, on its relay worker.
    void Dispose(JudgeJob *pJob, RelaySlot *pSlot);
    // Writes what waits; true when the session has ended. With the
    // connection's lock held.
    bool ServeConnection(Connection *pConnection);
    // Keeps a message in the quarantine with a note; what became of it, for the log.
    std::string Quarantine(JudgeJob *pJob, const std::string &note, bool *pbKept = nullptr);
    std::string StoreFullNotice(const MessageStore &store, const char *pszWhat, const char *pszConsequence) const;
    // On a relay worker before a message goes upstream: credentials
    // changed since they were read (--set-credentials) or a reload asked
    // for are taken up, and the worker's kept session is closed when it
    // was opened with other settings.
    void RefreshUpstream(RelaySlot *pSlot);
    void CountStopped();
    void StartOutboxSender();
    void WriteSenderLines();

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
    // Wake sent a byte the loop has not yet drained.
    volatile LONG m_bWakePending = 0;
    RelayPool m_relay; // the serving loop's, while Run serves
    // The workers share the folders: one at a time, with the notices below.
    std::mutex m_storeLock;
    // A folder's being full is logged once, until a message is kept there again.
    bool m_bQuarantineFullNoticed = false;
    bool m_bOutboxFullNoticed = false;
    UpstreamWatch m_upstreamWatch;
    ProxyObserver *m_pObserver = nullptr;
    // The upstream settings as the workers open sessions with them.
    std::mutex m_upstreamLock;
    unsigned long m_nUpstreamGeneration = 1;
    // When the credentials' key was written as last seen.
    FILETIME m_ftCredentials = {};
    bool m_bCredentialsSeen = false;
    std::mutex m_stateLock; // for the members below, shared with the control thread
    bool m_bReloadAsked = false;
    unsigned long m_nStoppedToday = 0;
    unsigned long m_nStoppedDay = 0; // the local date they count for, as YYYYMMDD
    // Sends the outbox on while Run serves; its log lines wait for the loop.
    std::unique_ptr<OutboxSender> m_outboxSender;
    std::mutex m_senderLinesLock;
    std::vector<std::string> m_senderLines;
};

} // namespace ravelproxy
