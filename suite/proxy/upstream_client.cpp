#include "suite/proxy/upstream_client.h"

#include <ws2tcpip.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "suite/proxy/clean_text.h"
#include "support/scoped_socket.h"
#include "suite/proxy/tls_channel.h"
#include "suite/proxy/upstream_auth.h"

namespace ravelproxy {

namespace {

using ravelgate::ScopedSocket;

using Reply = UpstreamReply;

class Conversation
{
public:
    Conversation(SOCKET s, DWORD dwTimeoutMs) : m_socket(s)
    {
        // The limits hold for each single send or recv, not for a whole reply. TLS runs over the
        // same socket and so has them too, its handshake included; connecting is over by now and
        // is not covered.
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&dwTimeoutMs), sizeof(dwTimeoutMs));
        setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char *>(&dwTimeoutMs), sizeof(dwTimeoutMs));
    }

    // From here on every byte goes through TLS. What the server sent in the
    // clear before the handshake is dropped (RFC 3207 section 4.2).
    TlsFailure StartTls(const std::string &hostName, ravelbase::Failure *pWhy)
    {
        m_buffer.clear();
        m_tls = std::make_unique<TlsChannel>();
        return m_tls->Start(m_socket, hostName, pWhy);
    }

    bool Send(const std::string &text)
    {
        if (m_tls)
            return m_tls->Send(text);
        size_t nSent = 0;
        while (nSent < text.size()) {
            int n = send(m_socket, text.data() + nSent, static_cast<int>(text.size() - nSent), 0);
            if (n <= 0)
                return false;
            nSent += static_cast<size_t>(n);
        }
        return true;
    }

    // One whole reply, continuation lines included.
    Reply Read()
    {
        Reply reply;
        for (int nLines = 0; nLines < 100; ++nLines) {
            std::string line;
            if (!ReadLine(&line) || line.size() < 3) {
                reply = Reply();
                reply.bTimedOut = m_bTimedOut;
                return reply;
            }
            // A bare LF or any other control character in the server's text
            // reaches neither the client nor the log.
            line = WithoutControls(line);
            if (line.size() < 3)
                return Reply();
            reply.lines.push_back(line.substr(line.size() > 4 ? 4 : line.size()));
            if (line.size() == 3 || line[3] != '-') {
                reply.nCode = std::atoi(line.substr(0, 3).c_str());
                reply.text = line.size() > 4 ? line.substr(4) : std::string();
                return reply;
            }
        }
        return Reply();
    }

    // A failed send gives the same code 0 as a missing reply, so callers have one case to test.
    Reply Command(const std::string &line)
    {
        if (!Send(line + "\r\n"))
            return Reply();
        return Read();
    }

private:
    bool ReadLine(std::string *pLine)
    {
        m_bTimedOut = false;
        for (;;) {
            size_t nEnd = m_buffer.find("\r\n");
            if (nEnd != std::string::npos) {
                *pLine = m_buffer.substr(0, nEnd);
                m_buffer.erase(0, nEnd + 2);
                return true;
            }
            if (m_buffer.size() > 4096)
                return false; // no server's reply line is this long
            if (m_tls) {
                if (!m_tls->Receive(&m_buffer)) {
                    m_bTimedOut = m_tls->TimedOut();
                    return false;
                }
                continue;
            }
            char chunk[1024];
            int n = recv(m_socket, chunk, sizeof(chunk), 0);
            if (n <= 0) {
                m_bTimedOut = n < 0 && WSAGetLastError() == WSAETIMEDOUT;
                return false;
            }
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }

    SOCKET m_socket;
    std::string m_buffer;
    std::unique_ptr<TlsChannel> m_tls;
    bool m_bTimedOut = false; // the last read ran out of time
};

// Tries the resolved addresses, IPv6 or IPv4, in the order given and keeps the first that
// connects. INVALID_SOCKET stands both for a name that can't be resolved and for a host where no
// address answers.
SOCKET ConnectTo(const UpstreamSettings &settings)
{
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *pResults = nullptr;
    if (getaddrinfo(settings.host.c_str(), std::to_string(settings.nPort).c_str(), &hints, &pResults) != 0)
        return INVALID_SOCKET;
    SOCKET connected = INVALID_SOCKET;
    for (addrinfo *p = pResults; p && connected == INVALID_SOCKET; p = p->ai_next) {
        ScopedSocket s(socket(p->ai_family, p->ai_socktype, p->ai_protocol));
        // Detach takes the connected socket out of its scoped owner, which ends with this pass of
        // the loop.
        if (s && connect(s.Get(), p->ai_addr, static_cast<int>(p->ai_addrlen)) == 0)
            connected = s.Detach();
    }
    freeaddrinfo(pResults);
    return connected;
}

std::string Said(const Reply &reply)
{
    if (reply.nCode)
        return std::to_string(reply.nCode) + " " + reply.text;
    return reply.bTimedOut ? "no answer in time (timed out)" : "no answer";
}

// The upstream's refusal, passed on: its code and text as they came,
// with an enhanced code of our own where it gave none.
RelayResult Refused(const Reply &reply)
{
    RelayResult result;
    result.upstreamReply = Said(reply);
    // A first digit that matches the code's class and a dot mark an enhanced code. "550 5.1.1 No
    // such user" passes unchanged, while "550 No such user" becomes "550 5.0.0 No such user".
    // Callers come here only with codes from 500 up, which is why the filler begins with 5.
    const char cClass = static_cast<char>('0' + reply.nCode / 100);
    bool bEnhanced = reply.text.size() > 4 && reply.text[0] == cClass && reply.text[1] == '.';
    result.reply = std::to_string(reply.nCode) + (bEnhanced ? " " : " 5.0.0 ") + reply.text;
    return result;
}

// why: what the server did; silent: what it did when it did not answer
// in time, whatever the step.
RelayResult TryLater(const std::string &why, const Reply &reply, const char *pszSilent = "did not answer in time")
{
    RelayResult result;
    result.upstreamReply = Said(reply);
    result.reply = "451 4.4.1 The outgoing server " + (reply.nCode == 0 && reply.bTimedOut ? pszSilent : why) +
                   "; try again later";
    return result;
}

} // namespace

void DotStuffer::Chunk(const char *p, size_t cb, std::string *pOut)
{
    pOut->reserve(pOut->size() + cb + cb / 64 + 8);
    for (size_t i = 0; i < cb; ++i) {
        const char c = p[i];
        if (m_bCarriageReturn) {
            m_bCarriageReturn = false;
            if (c == '\n')
                continue; // the LF of a CRLF split between two chunks
        }
        if (c == '\r' || c == '\n') {
            *pOut += "\r\n";
            m_bLineStart = true;
            m_bCarriageReturn = c == '\r';
            continue;
        }
        if (m_bLineStart && c == '.')
            *pOut += '.';
        *pOut += c;
        m_bLineStart = false;
    }
}

void DotStuffer::Finish(std::string *pOut)
{
    if (!m_bLineStart)
        *pOut += "\r\n";
    *pOut += ".\r\n";
}

std::string StuffedData(const std::string &data)
{
    std::string out;
    DotStuffer stuffer;
    stuffer.Chunk(data.data(), data.size(), &out);
    if (!out.empty() && out.compare(out.size() - 2, 2, "\r\n") != 0)
        out += "\r\n";
    return out;
}

namespace {

// Matches whole keywords in any case: "starttls" counts as STARTTLS, but a longer word that merely
// begins with it does not.
bool Offers(const Reply &ehlo, const char *pszKeyword)
{
    const size_t cch = std::strlen(pszKeyword);
    for (const std::string &line : ehlo.lines)
        if (line.size() >= cch && _strnicmp(line.c_str(), pszKeyword, cch) == 0 &&
            (line.size() == cch || line[cch] == ' ' || line[cch] == '='))
            return true;
    return false;
}

RelayResult CertificateRefused(const std::string &why)
{
    RelayResult result;
    result.upstreamReply = why;
    // Temporary: the user may fix the trust or the name, and the client's
    // copy is then sent as it is.
    result.reply = "451 4.7.5 The outgoing server's certificate could not be verified; try again later";
    return result;
}

// The greeting on a fresh or a new TLS session: EHLO, or HELO for an old
// server that has no extensions.
bool Greet(Conversation *pUpstream, Reply *pReply, bool *pbExtended)
{
    *pReply = pUpstream->Command("EHLO localhost");
    *pbExtended = pReply->nCode == 250;
    // One that did not answer EHLO in time is not given the time again.
    if (!*pbExtended && !pReply->bTimedOut)
        *pReply = pUpstream->Command("HELO localhost");
    return pReply->nCode == 250;
}

} // namespace

namespace {

// Connects, starts TLS, greets and signs in: a session ready for its first
// transaction, or false with what the client is to be told.
bool OpenSession(const UpstreamSettings &settings, ScopedSocket *pSocket, std::unique_ptr<Conversation> *pUpstream,
                 bool *pb8Bit, bool *pbPipelining, RelayResult *pFailure)
{
    pSocket->Attach(ConnectTo(settings));
    if (!*pSocket) {
        *pFailure = TryLater("cannot be reached", Reply());
        return false;
    }
    *pUpstream = std::make_unique<Conversation>(pSocket->Get(), settings.dwTimeoutMs);
    Conversation &upstream = **pUpstream;
    ravelbase::Failure why;
    if (settings.tls == UpstreamTls::Implicit) {
        TlsFailure failure = upstream.StartTls(settings.host, &why);
        if (failure != TlsFailure::None) {
            *pFailure = failure == TlsFailure::Certificate ? CertificateRefused(why.text)
                                                           : TryLater("could not start TLS", Reply());
            pFailure->upstreamReply = why.text; // what the log says of it
            return false;
        }
    }
    bool secured = settings.tls == UpstreamTls::Implicit;
    Reply reply = upstream.Read();
    if (reply.nCode != 220) {
        *pFailure = reply.nCode >= 500 ? Refused(reply) : TryLater("did not greet", reply);
        return false;
    }
    bool bExtended = false;
    if (!Greet(&upstream, &reply, &bExtended)) {
        *pFailure = reply.nCode >= 500 ? Refused(reply) : TryLater("refused the greeting", reply);
        return false;
    }
    if (settings.tls == UpstreamTls::StartTls) {
        if (bExtended && Offers(reply, "STARTTLS")) {
            reply = upstream.Command("STARTTLS");
            if (reply.nCode != 220) {
                *pFailure = TryLater("refused to start TLS", reply);
                return false;
            }
            TlsFailure failure = upstream.StartTls(settings.host, &why);
            if (failure != TlsFailure::None) {
                *pFailure = failure == TlsFailure::Certificate ? CertificateRefused(why.text)
                                                               : TryLater("could not start TLS", Reply());
                if (failure != TlsFailure::Certificate)
                    pFailure->upstreamReply = why.text;
                return false;
            }
            secured = true;
            // What was offered in the clear may have been changed on the way.
            if (!Greet(&upstream, &reply, &bExtended)) {
                *pFailure = reply.nCode >= 500 ? Refused(reply) : TryLater("refused the greeting", reply);
                return false;
            }
        } else if (!settings.bAllowPlain) {
            upstream.Command("QUIT");
            pFailure->upstreamReply = "no STARTTLS offered";
            pFailure->reply = "451 4.7.10 The outgoing server offers no TLS and plain is not allowed; try again later";
            return false;
        }
    }
    *pb8Bit = bExtended && Offers(reply, "8BITMIME");
    *pbPipelining = bExtended && Offers(reply, "PIPELINING");
    if (!settings.user.empty() && !secured) {
        upstream.Command("QUIT");
        pFailure->upstreamReply = "no TLS for the credentials";
        pFailure->reply = "451 4.7.10 Credentials are sent to the outgoing server only over TLS; try again later";
        return false;
    }
    if (!settings.user.empty() && OffersUsableAuth(reply)) {
        reply = Authenticate(reply, settings.user, settings.password,
                             [&upstream](const std::string &line) { return upstream.Command(line); });
        if (reply.nCode != 235) {
            // A server that did not answer would not answer QUIT either.
            if (reply.nCode != 0)
                upstream.Command("QUIT");
            *pFailure = reply.nCode >= 500 ? Refused(reply)
                        : reply.nCode == 0 ? TryLater("closed the connection at the sign-in", reply,
                                                      "did not answer the sign-in in time")
                                           : TryLater("refused the credentials for now", reply);
            return false;
        }
    }
    return true;
}

// The envelope on an open session. *pbStale: the session had ended before
// the message began (a kept session the server closed while idle), so
// nothing was sent. *pbUsable: the session may take the next one.
// With bPipelining (RFC 2920) MAIL and every RCPT go in one write and
// their replies are read after it, in order.
bool SendEnvelope(Conversation &upstream, bool b8Bit, bool bPipelining, const SmtpMessage &message,
                  RelayResult *pFailure, bool *pbStale, bool *pbUsable)
{
    *pbStale = false;
    *pbUsable = false;
    std::string mail = "MAIL FROM:<" + message.sender + ">";
    if (message.b8BitMime && b8Bit)
        mail += " BODY=8BITMIME";
    bool bSent = true;
    if (bPipelining) {
        std::string batch = mail + "\r\n";
        for (const std::string &recipient : message.recipients)
            batch += "RCPT TO:<" + recipient + ">\r\n";
        bSent = upstream.Send(batch);
    }
    Reply reply = !bPipelining ? upstream.Command(mail) : bSent ? upstream.Read() : Reply();
    if (reply.nCode == 0 || reply.nCode == 421)
        *pbStale = true;
    if (reply.nCode != 250) {
        // The session is closed: the recipients' replies are not waited for.
        *pFailure = reply.nCode >= 500 ? Refused(reply) : TryLater("refused the sender for now", reply);
        return false;
    }
    // 251: not local, will be forwarded (RFC 5321 3.4): taken.
    auto taken = [](const Reply &r) { return r.nCode == 250 || r.nCode == 251; };
    // Every recipient or none: the client was told each was taken.
    Reply refused;
    if (bPipelining) {
        // Every reply is read, so that the session stays in step; the first
        // refusal is what the client hears.
        for (size_t i = 0; i < message.recipients.size() && reply.nCode != 0; ++i) {
            reply = upstream.Read();
            if (reply.nCode != 0 && !taken(reply) && refused.nCode == 0)
                refused = reply;
        }
        if (reply.nCode == 0 && refused.nCode == 0)
            refused = reply;
    } else {
        for (const std::string &recipient : message.recipients) {
            reply = upstream.Command("RCPT TO:<" + recipient + ">");
            if (!taken(reply)) {
                refused = reply;
                break;
            }
        }
    }
    if (!taken(reply) || refused.nCode != 0) {
        *pbUsable = reply.nCode != 0 && upstream.Command("RSET").nCode == 250;
        *pFailure = refused.nCode >= 500 ? Refused(refused) : TryLater("refused a recipient for now", refused);
        return false;
    }
    *pbUsable = true;
    return true;
}

// DATA and the data after the envelope was taken. *pbStale: the server
// had closed the session (it answered DATA with nothing or 421).
RelayResult SendData(Conversation &upstream, const SmtpMessage &message, const std::string &reportField, bool *pbUsable,
                     bool *pbStale)
{
    *pbUsable = false;
    Reply reply = upstream.Command("DATA");
    *pbStale = reply.nCode == 0 || reply.nCode == 421;
    if (reply.nCode != 354)
        return reply.nCode >= 500 ? Refused(reply) : TryLater("refused the data for now", reply);
    DotStuffer stuffer;
    std::string out;
    stuffer.Chunk(reportField.data(), reportField.size(), &out);
    bool bSent = !message.spool || message.spool->ForEachChunk([&](const char *p, size_t cb) {
        stuffer.Chunk(p, cb, &out);
        if (out.size() < 32 * 1024)
            return true;
        const bool bOk = upstream.Send(out);
        out.clear();
        return bOk;
    });
    stuffer.Finish(&out);
    if (!bSent || !upstream.Send(out))
        return TryLater("stopped taking the data", Reply());
    reply = upstream.Read();
    if (reply.nCode != 250)
        return reply.nCode >= 500 ? Refused(reply) : TryLater("did not take the message", reply);
    *pbUsable = true;
    RelayResult result;
    result.bDelivered = true;
    result.upstreamReply = Said(reply);
    result.reply = "250 2.0.0 Message accepted by the outgoing server";
    return result;
}

} // namespace

struct UpstreamSession::Open
{
    ScopedSocket socket;
    std::unique_ptr<Conversation> upstream;
    bool b8Bit = false;
    bool bPipelining = false;
    bool bSignedIn = false; // opened with the user's credentials
};

UpstreamSession::UpstreamSession(const UpstreamSettings &settings) : m_settings(settings)
{
}

UpstreamSession::~UpstreamSession()
{
    Close();
}

void UpstreamSession::Close()
{
    if (m_open && m_open->upstream)
        m_open->upstream->Command("QUIT");
    m_open.reset();
    m_bBegun = false;
}

bool UpstreamSession::OpenIfNeeded(bool bSignIn, RelayResult *pFailure)
{
    // A session signed in for one client is not used for another that
    // gave no login, nor the other way round.
    if (m_open && m_open->bSignedIn != (bSignIn && !m_settings.user.empty()))
        Close();
    if (m_open)
        return true;
    auto open = std::make_unique<Open>();
    UpstreamSettings settings = m_settings;
    if (!bSignIn)
        settings.user.clear();
    if (!OpenSession(settings, &open->socket, &open->upstream, &open->b8Bit, &open->bPipelining, pFailure))
        return false;
    open->bSignedIn = !settings.user.empty();
    m_open = std::move(open);
    return true;
}

bool UpstreamSession::Begin(const SmtpMessage &message, bool bSignIn, RelayResult *pFailure)
{
    m_bBegun = false;
    m_bSignIn = bSignIn;
    for (int nAttempt = 0;; ++nAttempt) {
        const bool bKept = m_open != nullptr;
        if (!OpenIfNeeded(bSignIn, pFailure))
            return false;
        bool bStale = false;
        bool bUsable = false;
        if (SendEnvelope(*m_open->upstream, m_open->b8Bit, m_open->bPipelining, message, pFailure, &bStale, &bUsable)) {
            m_bBegun = true;
            return true;
        }
        if (!bUsable)
            Close();
        // A kept session that had ended sent nothing: once more on a new one.
        if (!(bStale && bKept && nAttempt == 0))
            return false;
    }
}

RelayResult UpstreamSession::Complete(const SmtpMessage &message, const std::string &reportField)
{
    for (int nAttempt = 0;; ++nAttempt) {
        if (!m_bBegun || !m_open) {
            RelayResult failure;
            if (!Begin(message, m_bSignIn, &failure))
                return failure;
        }
        m_bBegun = false;
        bool bUsable = false;
        bool bStale = false;
        RelayResult result = SendData(*m_open->upstream, message, reportField, &bUsable, &bStale);
        if (!bUsable)
            Close();
        if (bStale && nAttempt == 0)
            continue; // nothing of the data was sent: once more on a new session
        return result;
    }
}

void UpstreamSession::Abort()
{
    if (m_bBegun && m_open && m_open->upstream->Command("RSET").nCode != 250)
        Close();
    m_bBegun = false;
}

} // namespace ravelproxy
