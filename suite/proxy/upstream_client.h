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

#include "suite/proxy/smtp_session.h"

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

// Dot-stuffs data on its way upstream, a chunk at a time, and makes sure
// it ends with CRLF before the end line. A bare LF or CR goes as a line
// end of its own: the upstream sees the lines the proxy judged, and
// nothing it could read otherwise.
class DotStuffer
{
public:
    void Chunk(const char *p, size_t cb, std::string *pOut);
    // The line end the data may lack, then the end line.
    void Finish(std::string *pOut);

private:
    bool m_bLineStart = true;
    bool m_bCarriageReturn = false; // a CR ended the last chunk
};

// All of data at once, without the end line.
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

    // The envelope first, before the message is judged: opens the session
    // when none is open (signed in with the user's credentials only when
    // bSignIn), then MAIL FROM and every RCPT TO. An upstream that cannot
    // be reached or refuses answers here, before anything is recorded.
    // False with what the client is to be told.
    bool Begin(const SmtpMessage &message, bool bSignIn, RelayResult *pFailure);
    // After Begin: DATA, reportField (a whole header line, or empty) and
    // the message's data. A session the server closed while the message
    // was judged (a person may take minutes over an alert) is opened and
    // begun once more.
    RelayResult Complete(const SmtpMessage &message, const std::string &reportField);
    // After Begin, for a message that does not go: RSET.
    void Abort();

private:
    struct Open;
    void Close();
    bool OpenIfNeeded(bool bSignIn, RelayResult *pFailure);

    UpstreamSettings m_settings;
    std::unique_ptr<Open> m_open;
    bool m_bBegun = false;  // the envelope was taken; DATA is next
    bool m_bSignIn = false; // what Begin was asked for
};

} // namespace ravelproxy
