// AUTH PLAIN (RFC 4616) and AUTH LOGIN towards the upstream server, on a
// conversation that is already under TLS: the credentials never cross the
// network in the clear.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ravelproxy {

struct UpstreamReply
{
    int nCode = 0;          // 0: no reply (the connection failed or timed out)
    bool bTimedOut = false; // no reply because the wait for it ran out
    std::string text;       // the last line without its code
    std::vector<std::string> lines;
};

// Sends one command line (without CRLF) and reads the whole reply.
using UpstreamCommand = std::function<UpstreamReply(const std::string &)>;

// Whether the EHLO reply offers AUTH with a mechanism we speak.
bool OffersUsableAuth(const UpstreamReply &ehlo);

// PLAIN where offered, else LOGIN. The server's last reply: 235 when the
// credentials were taken, its refusal (535 and the like) as it came.
UpstreamReply Authenticate(const UpstreamReply &ehlo, const std::string &user, const std::string &password,
                           const UpstreamCommand &command);

std::string Base64(const std::string &bytes);

} // namespace ravelproxy
