// Passes one message on to the user's real outgoing server with ESMTP and
// says what the client is to be told: the upstream's acceptance, its own
// refusal (code and text), or a temporary failure when it cannot be
// reached or answers 4xx, so that the client tries again and nothing is
// accepted that was not passed on.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <memory>
#include <string>

#include "smtp_session.h"

namespace ravelproxy {

enum class UpstreamTls
{
    StartTls, // the port 587 way: plain greeting, then STARTTLS
    Implicit, // the port 465 way: TLS from the first byte
};

struct UpstreamSettings
{
    std::string host; // empty: no upstream, the outbox takes the messages
    USHORT nPort = 587;
    UpstreamTls tls = UpstreamTls::StartTls;
    // A server that offers no STARTTLS gets the message in the clear only
    // when the user said so; one that offers it always gets TLS.
    bool bAllowPlain = false;
    std::string user; // empty: no AUTH
    std::string password;
    DWORD dwTimeoutMs = 60000; // for each step of the conversation
};

struct RelayResult
{
    bool bDelivered = false;
    std::string reply;         // for the client, without its CRLF
    std::string upstreamReply; // what the upstream last said, for the log
};

// Dot-stuffs the data and makes sure it ends with CRLF before the end line.
std::string StuffedData(const std::string &data);

// The session with the upstream, kept open from one message to the next so
// that each message costs its own transaction only, not a new connection,
// TLS handshake and sign-in. Used by one thread.
class UpstreamSession
{
public:
    explicit UpstreamSession(const UpstreamSettings &settings);
    ~UpstreamSession();
    UpstreamSession(const UpstreamSession &) = delete;
    UpstreamSession &operator=(const UpstreamSession &) = delete;

    RelayResult Relay(const SmtpMessage &message);

private:
    struct Open;
    void Close();

    UpstreamSettings m_settings;
    std::unique_ptr<Open> m_open;
};

} // namespace ravelproxy
