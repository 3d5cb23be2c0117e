// Sending a stored message on: the outbox's, once an upstream is set, and a
// quarantined one the user released. Each goes with the envelope it was
// stored with (every X-Ravelgate-Envelope-To, so Bcc recipients too) and
// the client's data as it was stored, less the proxy's fields at the top:
// the upstream gets what the live relay sends, the client's data with the
// X-Ravelgate-Report line of a reported message and nothing else of ours.
//
// Once: the message is claimed first (message_claim.h) and leaves its
// folder only after the upstream took its data. Refused for now (4xx, the
// upstream unreachable, TLS that cannot be trusted): it goes back and
// waits. Refused for good (5xx): an outbox message moves to "refused" with
// the upstream's reply, so it is not sent again and again and the user
// can see why; a quarantined one stays in the quarantine, since the user
// who released it is told the reply there and then.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "suite/proxy/stored_message.h"
#include "suite/proxy/upstream_client.h"

namespace ravelproxy {

enum class StoredRole
{
    // Sent on: deleted. Signed in only when its client gave the proxy
    // login, as the live relay does.
    Outbox,
    // Released by the user: moved to "released", signed in (the user chose).
    Quarantine,
};

enum class StoredOutcome
{
    Sent,
    TryLater,   // back in its folder
    Refused,    // the upstream refused it for good
    Busy,       // another process is sending it now
    NotWaiting, // no such waiting message (sent, released or deleted)
    Unreadable, // not a message the proxy stored
};

struct StoredSendResult
{
    std::string id;
    StoredOutcome outcome = StoredOutcome::NotWaiting;
    std::string upstreamReply; // what the upstream last said
    std::string text;          // one line for the user or the log
};

// The message as the live relay hands it to the upstream: its stored
// envelope and data (spooled in spoolFolder; empty: the temporary folder)
// and *pReportField, the report line or empty. False with the system's
// error code.
bool StoredSmtpMessage(const StoredMessage &stored, const std::string &text, const std::wstring &spoolFolder,
                       SmtpMessage *pMessage, std::string *pReportField, ravelbase::Failure *pFailure);

// Claims the waiting message ID of folder, sends it through pSession and
// settles it as its role says.
StoredSendResult SendStoredMessage(const std::wstring &folder, const std::string &id, StoredRole role,
                                   UpstreamSession *pSession);

// Every waiting message of the outbox, oldest first, after returning what
// a process that died left claimed; pfnEach gets each result as it comes
// and ends the pass by returning false. The pass also ends early when the
// upstream cannot be reached at all: the rest wait with it.
void SendWaitingMessages(const std::wstring &outbox, UpstreamSession *pSession,
                         const std::function<bool(const StoredSendResult &)> &pfnEach);

} // namespace ravelproxy
