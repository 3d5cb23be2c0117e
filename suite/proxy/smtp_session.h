// The server side of one SMTP submission session (RFC 5321 with SIZE,
// 8BITMIME, PIPELINING and ENHANCEDSTATUSCODES), without the socket: bytes
// from the client go in, replies come out in the order of the commands.
// When a message's data has ended the session holds it for its owner, who
// judges and relays it; until the owner gives the message's reply, no
// later command is read, so pipelined replies keep their order.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ravelproxy {

struct SmtpLimits
{
    size_t nMaxCommandLine = 512;              // octets with the CRLF (RFC 5321 4.5.3.1.4)
    size_t nMaxTextLine = 1000;                // octets with the CRLF (4.5.3.1.6)
    size_t nMaxRecipients = 100;               // at least 100 must be taken (4.5.3.1.8)
    size_t nMaxMessageSize = 25 * 1024 * 1024; // advertised with SIZE
    size_t nMaxBadCommands = 10;               // then the session is closed
};

struct SmtpMessage
{
    std::string sender;                  // the reverse-path without brackets; empty for <>
    std::vector<std::string> recipients; // forward-paths without brackets
    std::string data;                    // as the client meant it: dots unstuffed, its CRLFs kept
    bool b8BitMime = false;
};

class SmtpSession
{
public:
    SmtpSession(const SmtpLimits &limits, const std::string &hostName);

    // The 220 greeting, to be sent first.
    std::string Greeting() const;

    // Bytes from the client; what they ask is answered at once where it can be.
    void Feed(const char *pData, size_t cbData);
    // The replies produced so far, handed over and forgotten.
    std::string TakeOutput();

    // A message whose data has ended waits for FinishMessage.
    bool HasMessage() const { return m_bMessageReady; }
    const SmtpMessage &Message() const { return m_message; }
    // The reply to the message's data (a whole reply line without its CRLF,
    // such as "250 2.0.0 Message accepted"); the session then goes on
    // with what the client sent after it.
    void FinishMessage(const std::string &reply);

    // After QUIT, or after too many bad commands: send the output, then close.
    bool IsClosing() const { return m_bClosing; }

    // How many lines (commands and data, kept or dropped) have ended so far.
    // A client is busy while its lines end, not while its bytes trickle in:
    // one byte a minute is no line, and must not keep a session for ever.
    unsigned long LinesEnded() const { return m_nLinesEnded; }

private:
    enum class State
    {
        Commands,
        Data
    };

    void Process();
    bool TakeLine(size_t nLimit, std::string *pLine, bool *pbTooLong);
    void Command(const std::string &line);
    void Reply(const std::string &line);
    void BadCommand(const std::string &line);
    void Ehlo(const std::string &argument, bool bExtended);
    void Mail(const std::string &argument);
    void Rcpt(const std::string &argument);
    void Data(const std::string &argument);
    void DataLine(const std::string &line);
    void ResetTransaction();

    SmtpLimits m_limits;
    std::string m_hostName;
    std::string m_input;
    std::string m_output;
    State m_state = State::Commands;
    bool m_bGreeted = false;  // HELO or EHLO given
    bool m_bExtended = false; // by EHLO: the extensions may be used
    bool m_bSender = false;
    bool m_bClosing = false;
    bool m_bMessageReady = false;
    bool m_bDiscardingLine = false; // the rest of an over-long line
    unsigned long m_nLinesEnded = 0;
    size_t m_nBadCommands = 0;
    SmtpMessage m_message;
    // The data of the message being received.
    bool m_bDataTooBig = false;
    bool m_bDataLineTooLong = false;
    bool m_bPreviousLineCrlf = true;
};

} // namespace ravelproxy
