/*
 * Turns the proxy's decisions into entries of the Windows Application log. The writers take UTF-8
 * strings, put a readable phrase in place of some values that may be empty, and hand an event
 * number with its insert strings, in a fixed order, to WriteEvent. The refusal writer also asks
 * PeerName for the client's address. Nothing is kept between calls.
 */
#include "suite/proxy/proxy_events.h"

#include <ws2tcpip.h>

#include "support/event_log.h"
#include "suite/proxy/upstream_watch.h"

namespace ravelproxy {

using ravelgate::WriteEvent;

void WriteProxyStartedEvent(const std::string &listening, const std::string &upstream)
{
    WriteEvent(ravelgate::EventProxyStarted,
               {listening.c_str(), upstream.empty() ? "none (messages wait in the outbox)" : upstream.c_str()},
               CP_UTF8);
}

void WriteProxyStoppedEvent(const std::string &listening)
{
    WriteEvent(ravelgate::EventProxyStopped, {listening.c_str()}, CP_UTF8);
}

void WriteProxyRefusedEvent(const std::string &reply, SOCKET client, size_t nRecipients, const std::string &kept)
{
    // Has to be asked while the client is still connected: afterwards getpeername fails and the
    // event says "(gone)". The named strings keep the c_str() pointers valid during the call.
    const std::string peer = PeerName(client);
    const std::string count = std::to_string(nRecipients);
    WriteEvent(ravelgate::EventProxyRefused,
               {reply.c_str(), peer.empty() ? "(gone)" : peer.c_str(), count.c_str(),
                kept.empty() ? "(not kept)" : kept.c_str()},
               CP_UTF8);
}

void WriteReleasedEvent(const std::string &id, size_t nRecipients, const std::string &by, const std::string &subject)
{
    const std::string count = std::to_string(nRecipients);
    WriteEvent(ravelgate::EventQuarantineReleased,
               {id.c_str(), count.c_str(), by.c_str(), ravelgate::EventSubjectText(subject.c_str())}, CP_UTF8);
}

void WriteUpstreamUnreachableEvent(const std::string &upstream, const std::string &lastError)
{
    const std::string seconds = std::to_string(kUnreachableSeconds);
    WriteEvent(ravelgate::EventUpstreamUnreachable, {seconds.c_str(), upstream.c_str(), lastError.c_str()}, CP_UTF8);
}

std::string PeerName(SOCKET client)
{
    if (client == INVALID_SOCKET)
        return std::string();
    sockaddr_storage address = {};
    int cbAddress = sizeof(address);
    if (getpeername(client, reinterpret_cast<sockaddr *>(&address), &cbAddress) != 0)
        return std::string();
    char szHost[NI_MAXHOST] = {};
    char szPort[NI_MAXSERV] = {};
    // The numeric flags give the address as digits, without waiting for a name lookup.
    if (getnameinfo(reinterpret_cast<sockaddr *>(&address), cbAddress, szHost, sizeof(szHost), szPort, sizeof(szPort),
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return std::string();
    // An IPv6 address has colons of its own, so brackets set the port apart: ::1 and 54321 give
    // "[::1]:54321".
    const std::string host = address.ss_family == AF_INET6 ? "[" + std::string(szHost) + "]" : szHost;
    return host + ":" + szPort;
}

} // namespace ravelproxy
