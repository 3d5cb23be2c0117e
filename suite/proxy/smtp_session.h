// The server side of one SMTP submission session (RFC 5321 with SIZE,
// 8BITMIME, PIPELINING, ENHANCEDSTATUSCODES and AUTH), without the socket:
// bytes from the client go in, replies come out in the order of the
// commands. A message's data goes to a spool file as it arrives. When the
// data has ended the session holds the message for its owner, who judges
// and relays it; until the owner gives the message's reply, no later
// command is read, so pipelined replies keep their order. Nor is any read
// while the replies not yet sent pass a small bound: a client that never
// reads its replies costs no more memory than one that does.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "suite/proxy/client_fields.h"
#include "suite/proxy/client_login.h"
#include "suite/proxy/message_spool.h"

namespace ravelproxy {

struct SmtpLimits
{
    size_t nMaxCommandLine = 512;              // octets with the CRLF (RFC 5321 4.5.3.1.4)
    size_t nMaxTextLine = 1000;                // octets with the CRLF (4.5.3.1.6)
    size_t nMaxRecipients = 100;               // at least 100 must be taken (4.5.3.1.8)
    size_t nMaxMessageSize = 25 * 1024 * 1024; // advertised with SIZE
    size_t nMaxBadCommands = 10;               // then the session is closed
    // Commands that move nothing forward (NOOP, RSET, VRFY, HELP, a repeated
    // greeting) between two messages; then the session is closed, so a
    // client cannot hold a slot by keeping itself busy.
    size_t nMaxJunkCommands = 100;
    // Replies not yet taken by the owner past which no more input is read.
    size_t nMaxUnsentReplies = 16 * 1024;
};

// Who may send: with bRequired, MAIL is refused until the client has
// given the login. Without a login nothing is advertised or taken.
struct ClientAuth
{
    ClientLogin login;
    bool bRequired = true;
};

struct SmtpMessage
{
    std::string sender;                  // the reverse-path without brackets; empty for <>
    std::vector<std::string> recipients; // forward-paths without brackets
    // The data as the client meant it (dots unstuffed, its line ends
    // kept), less the header fields it wrote under the proxy's own names.
    std::shared_ptr<MessageSpool> spool;
    bool b8BitMime = false;
    bool bAuthenticated = false; // the client gave the login
    uint64_t Size() const { return spool ? spool->Size() : 0; }
};

class SmtpSession
{
public:
    // Data is spooled in spoolFolder (empty: the temporary folder).
    SmtpSession(const SmtpLimits &limits, const std::string &hostName, const std::wstring &spoolFolder = std::wstring(),
                const ClientAuth &auth = ClientAuth{ClientLogin(), false});

    // The 220 greeting, to be sent first.
    std::string Greeting() const;

    // Bytes from the client; what they ask is answered at once where it can be.
    void Feed(const char *pData, size_t cbData);
    // The replies produced so far, handed over and forgotten; input that
    // waited for them to go is then read on.
    std::string TakeOutput();
    // Whether more bytes from the client may be taken now: not while a
    // message waits, after the end, or while replies wait to be taken.
    bool WantsInput() const;
    // Ends the session with a last reply (a 421), sent before closing.
    void Close(const std::string &reply);

    // A message whose data has ended waits for FinishMessage.
    bool HasMessage() const { return m_state == State::MessageWaiting; }
    const SmtpMessage &Message() const { return m_message; }
    // The reply to the message's data (a whole reply line without its CRLF,
    // such as "250 2.0.0 Message accepted"); the session then goes on
    // with what the client sent after it.
    void FinishMessage(const std::string &reply);

    // After QUIT, or after too many bad commands: send the output, then close.
    bool IsClosing() const { return m_bClosing; }
    bool IsAuthenticated() const { return m_bAuthenticated; }
    // Between transactions: no sender given, no data arriving, no message waiting.
    bool IsIdle() const { return m_state == State::Connected || m_state == State::Greeted; }

    // How many lines (commands and data, kept or dropped) have ended so far.
    // A client is busy while its lines end, not while its bytes trickle in:
    // one byte a minute is no line, and must not keep a session for ever.
    unsigned long LinesEnded() const { return m_nLinesEnded; }

private:
    // Where the session stands. Commands are read in Connected, Greeted and
    // Transaction; data lines in Data; an AUTH response in the Auth states.
    enum class State
    {
        Connected,         // no HELO or EHLO yet
        Greeted,           // between transactions
        Transaction,       // MAIL taken; recipients and DATA may follow
        Data,              // the message's data arrives
        MessageWaiting,    // the data has ended; the owner judges and relays it
        AuthPlain,         // the client's AUTH PLAIN response is to come
        AuthLoginUser,     // AUTH LOGIN's user name is to come
        AuthLoginPassword, // and then its password
    };

    // One command of the table: what it runs and when it is refused before
    // that. A handler returns whether it took the command.
    struct CommandEntry;
    using Handler = bool (SmtpSession::*)(const std::string &argument);
    static const CommandEntry kCommands[];
    static const CommandEntry *FindCommand(const std::string &verb);

    void Process();
    void Command(const std::string &line);
    void Reply(const std::string &line);
    void BadCommand(const std::string &line);
    bool Ehlo(const std::string &argument);
    bool Helo(const std::string &argument);
    bool Greet(const std::string &argument, bool bExtended);
    bool Mail(const std::string &argument);
    bool Rcpt(const std::string &argument);
    bool Data(const std::string &argument);
    bool Rset(const std::string &argument);
    bool Noop(const std::string &argument);
    bool Quit(const std::string &argument);
    bool Vrfy(const std::string &argument);
    bool Help(const std::string &argument);
    bool Auth(const std::string &argument);
    void DataLine(const std::string &line);
    void AuthResponse(const std::string &line);
    void CheckLogin(const std::string &user, std::string password);
    void Junk();
    void ResetTransaction();
    bool InAuthExchange() const
    {
        return m_state == State::AuthPlain || m_state == State::AuthLoginUser || m_state == State::AuthLoginPassword;
    }

    SmtpLimits m_limits;
    std::string m_hostName;
    std::string m_input;
    std::string m_output;
    State m_state = State::Connected;
    bool m_bExtended = false;       // greeted by EHLO: the extensions may be used
    bool m_bClosing = false;        // after QUIT, a 421 or too many errors: nothing more is read
    bool m_bDiscardingLine = false; // the rest of an over-long line
    unsigned long m_nLinesEnded = 0;
    size_t m_nBadCommands = 0;
    size_t m_nJunkCommands = 0;
    std::wstring m_spoolFolder;
    ClientAuth m_auth;
    bool m_bAuthenticated = false;
    std::string m_loginUser; // AUTH LOGIN's user name, until its password comes
    SmtpMessage m_message;
    // The data of the message being received.
    ClientFieldFilter m_fields;
    std::string m_line; // one data line as it is kept
    bool m_bSpoolFailed = false;
    bool m_bDataTooBig = false;
    bool m_bDataLineTooLong = false;
    bool m_bPreviousLineCrlf = true;
};

} // namespace ravelproxy
