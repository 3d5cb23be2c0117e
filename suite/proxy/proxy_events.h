// The proxy's own events in the Application log (support/event_ids.h):
// started, stopped, a message refused. Written beside the log line of the
// same decision; a write that fails is ignored.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstddef>
#include <string>

namespace ravelproxy {

void WriteProxyStartedEvent(const std::string &listening, const std::string &upstream);
void WriteProxyStoppedEvent(const std::string &listening);
// reply: what the client was told; kept: where the copy went ("" when none).
void WriteProxyRefusedEvent(const std::string &reply, SOCKET client, size_t nRecipients, const std::string &kept);
// A quarantined message sent on, by whoever released it.
void WriteReleasedEvent(const std::string &id, size_t nRecipients, const std::string &by, const std::string &subject);

// No message has reached the upstream for more than kUnreachableSeconds.
void WriteUpstreamUnreachableEvent(const std::string &upstream, const std::string &lastError);

// "127.0.0.1:54321", the client's end of a connection; "" when unknown.
std::string PeerName(SOCKET client);

} // namespace ravelproxy
