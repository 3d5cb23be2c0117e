#include "upstream_client.h"

#include <ws2tcpip.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "support/scoped_socket.h"
#include "tls_channel.h"
#include "upstream_auth.h"

namespace ravelproxy {

namespace {

using ravelgate::ScopedSocket;

using Reply = UpstreamReply;

class Conversation
{
public:
    Conversation(SOCKET s, DWORD dwTimeoutMs) : m_socket(s)
    {
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&dwTimeoutMs), sizeof(dwTimeoutMs));
        setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char *>(&dwTimeoutMs), sizeof(dwTimeoutMs));
    }

    // From here on every byte goes through TLS. What the server sent in the
    // clear before the handshake is dropped (RFC 3207 section 4.2).
    TlsFailure StartTls(const std::string &hostName, std::string *pWhy)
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
            if (!ReadLine(&line) || line.size() < 3)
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

    Reply Command(const std::string &line)
    {
        if (!Send(line + "\r\n"))
            return Reply();
        return Read();
    }

private:
    bool ReadLine(std::string *pLine)
    {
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
                if (!m_tls->Receive(&m_buffer))
                    return false;
                continue;
            }
            char chunk[1024];
            int n = recv(m_socket, chunk, sizeof(chunk), 0);
            if (n <= 0)
                return false;
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }

    SOCKET m_socket;
    std::string m_buffer;
    std::unique_ptr<TlsChannel> m_tls;
};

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
        if (s && connect(s.Get(), p->ai_addr, static_cast<int>(p->ai_addrlen)) == 0)
            connected = s.Detach();
    }
    freeaddrinfo(pResults);
    return connected;
}

std::string Said(const Reply &reply)
{
    return reply.nCode ? std::to_string(reply.nCode) + " " + reply.text : std::string("no answer");
}

// The upstream's refusal, passed on: its code and text as they came,
// with an enhanced code of our own where it gave none.
RelayResult Refused(const Reply &reply)
{
    RelayResult result;
    result.upstreamReply = Said(reply);
    const char cClass = static_cast<char>('0' + reply.nCode / 100);
    bool bEnhanced = reply.text.size() > 4 && reply.text[0] == cClass && reply.text[1] == '.';
    result.reply = std::to_string(reply.nCode) + (bEnhanced ? " " : " 5.0.0 ") + reply.text;
    return result;
}

RelayResult TryLater(const std::string &why, const Reply &reply)
{
    RelayResult result;
    result.upstreamReply = Said(reply);
    result.reply = "451 4.4.1 The outgoing server " + why + "; try again later";
    return result;
}

} // namespace

std::string StuffedData(const std::string &data)
{
    std::string out;
    out.reserve(data.size() + data.size() / 64 + 8);
    bool bLineStart = true;
    for (size_t i = 0; i < data.size(); ++i) {
        char c = data[i];
        // A bare LF or CR goes as a line end of its own: the upstream sees
        // the lines the proxy judged, and nothing it could read otherwise.
        if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') {
            out += "\r\n";
            ++i;
            bLineStart = true;
            continue;
        }
        if (c == '\r' || c == '\n') {
            out += "\r\n";
            bLineStart = true;
            continue;
        }
        if (bLineStart && c == '.')
            out += '.';
        out += c;
        bLineStart = false;
    }
    if (!bLineStart)
        out += "\r\n";
    return out;
}

namespace {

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
    if (!*pbExtended)
        *pReply = pUpstream->Command("HELO localhost");
    return pReply->nCode == 250;
}

} // namespace

RelayResult RelayMessage(const UpstreamSettings &settings, const SmtpMessage &message)
{
    ScopedSocket s(ConnectTo(settings));
    if (!s)
        return TryLater("cannot be reached", Reply());
    Conversation upstream(s.Get(), settings.dwTimeoutMs);
    std::string why;
    if (settings.tls == UpstreamTls::Implicit) {
        TlsFailure failure = upstream.StartTls(settings.host, &why);
        if (failure == TlsFailure::Certificate)
            return CertificateRefused(why);
        if (failure != TlsFailure::None)
            return TryLater("could not start TLS", Reply());
    }
    bool secured = settings.tls == UpstreamTls::Implicit;
    Reply reply = upstream.Read();
    if (reply.nCode != 220)
        return reply.nCode >= 500 ? Refused(reply) : TryLater("did not greet", reply);
    bool bExtended = false;
    if (!Greet(&upstream, &reply, &bExtended))
        return reply.nCode >= 500 ? Refused(reply) : TryLater("refused the greeting", reply);
    if (settings.tls == UpstreamTls::StartTls) {
        if (bExtended && Offers(reply, "STARTTLS")) {
            reply = upstream.Command("STARTTLS");
            if (reply.nCode != 220)
                return TryLater("refused to start TLS", reply);
            TlsFailure failure = upstream.StartTls(settings.host, &why);
            if (failure == TlsFailure::Certificate)
                return CertificateRefused(why);
            if (failure != TlsFailure::None) {
                RelayResult result = TryLater("could not start TLS", Reply());
                result.upstreamReply = why;
                return result;
            }
            secured = true;
            // What was offered in the clear may have been changed on the way.
            if (!Greet(&upstream, &reply, &bExtended))
                return reply.nCode >= 500 ? Refused(reply) : TryLater("refused the greeting", reply);
        } else if (!settings.bAllowPlain) {
            upstream.Command("QUIT");
            RelayResult result;
            result.upstreamReply = "no STARTTLS offered";
            result.reply = "451 4.7.10 The outgoing server offers no TLS and plain is not allowed; try again later";
            return result;
        }
    }
    const bool b8Bit = bExtended && Offers(reply, "8BITMIME");
    if (!settings.user.empty() && !secured) {
        upstream.Command("QUIT");
        RelayResult result;
        result.upstreamReply = "no TLS for the credentials";
        result.reply = "451 4.7.10 Credentials are sent to the outgoing server only over TLS; try again later";
        return result;
    }
    if (!settings.user.empty() && OffersUsableAuth(reply)) {
        reply = Authenticate(reply, settings.user, settings.password,
                             [&upstream](const std::string &line) { return upstream.Command(line); });
        if (reply.nCode != 235) {
            upstream.Command("QUIT");
            return reply.nCode >= 500 ? Refused(reply) : TryLater("refused the credentials for now", reply);
        }
    }
    std::string mail = "MAIL FROM:<" + message.sender + ">";
    if (message.b8BitMime && b8Bit)
        mail += " BODY=8BITMIME";
    reply = upstream.Command(mail);
    if (reply.nCode != 250)
        return reply.nCode >= 500 ? Refused(reply) : TryLater("refused the sender for now", reply);
    for (const std::string &recipient : message.recipients) {
        reply = upstream.Command("RCPT TO:<" + recipient + ">");
        if (reply.nCode != 250 && reply.nCode != 251) {
            // Every recipient or none: the client was told each was taken.
            upstream.Command("RSET");
            upstream.Command("QUIT");
            return reply.nCode >= 500 ? Refused(reply) : TryLater("refused a recipient for now", reply);
        }
    }
    reply = upstream.Command("DATA");
    if (reply.nCode != 354)
        return reply.nCode >= 500 ? Refused(reply) : TryLater("refused the data for now", reply);
    if (!upstream.Send(StuffedData(message.data) + ".\r\n"))
        return TryLater("stopped taking the data", Reply());
    reply = upstream.Read();
    upstream.Command("QUIT");
    if (reply.nCode != 250)
        return reply.nCode >= 500 ? Refused(reply) : TryLater("did not take the message", reply);
    RelayResult result;
    result.bDelivered = true;
    result.upstreamReply = Said(reply);
    result.reply = "250 2.0.0 Message accepted by the outgoing server";
    return result;
}

} // namespace ravelproxy
