#include "suite/proxy/smtp_session.h"

#include <algorithm>
#include <cstdio>

#include "suite/mail/transfer_decoding.h"
#include "suite/proxy/protected_secret.h"
#include "suite/base/ascii_text.h"

namespace ravelproxy {

namespace {

// Printable ASCII and spaces only: a command is text (RFC 5321 2.4).
bool IsCommandText(const std::string &line)
{
    for (char c : line) {
        unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u >= 0x7F)
            return false;
    }
    return true;
}

// A mailbox as RFC 5321 4.1.2 writes it, loosely: local part, "@", domain;
// no spaces, brackets or control characters. A source route before it
// ("@a,@b:") is accepted and dropped (4.1.1.3).
bool ParseMailbox(std::string path, std::string *pMailbox)
{
    if (!path.empty() && path[0] == '@') {
        size_t nColon = path.find(':');
        if (nColon == std::string::npos)
            return false;
        path = path.substr(nColon + 1);
    }
    size_t nAt = path.rfind('@');
    if (nAt == std::string::npos || nAt == 0 || nAt + 1 == path.size() || path.size() > 254)
        return false;
    for (char c : path)
        if (c == ' ' || c == '<' || c == '>' || c == ',' || static_cast<unsigned char>(c) < 0x21 ||
            static_cast<unsigned char>(c) >= 0x7F)
            return false;
    *pMailbox = path;
    return true;
}

// "<path>" and what follows it. False when there is no bracketed path.
bool SplitPath(const std::string &text, std::string *pPath, std::string *pRest)
{
    size_t nStart = 0;
    while (nStart < text.size() && text[nStart] == ' ')
        ++nStart; // a space after the colon, as many clients send
    if (nStart >= text.size() || text[nStart] != '<')
        return false;
    size_t nEnd = text.find('>', nStart);
    if (nEnd == std::string::npos)
        return false;
    *pPath = text.substr(nStart + 1, nEnd - nStart - 1);
    *pRest = text.substr(nEnd + 1);
    return pRest->empty() || (*pRest)[0] == ' ';
}

std::vector<std::string> Words(const std::string &text)
{
    std::vector<std::string> words;
    size_t nPos = 0;
    while (nPos < text.size()) {
        while (nPos < text.size() && text[nPos] == ' ')
            ++nPos;
        size_t nEnd = text.find(' ', nPos);
        if (nEnd == std::string::npos)
            nEnd = text.size();
        if (nEnd > nPos)
            words.push_back(text.substr(nPos, nEnd - nPos));
        nPos = nEnd;
    }
    return words;
}

} // namespace

// What a command needs before its handler runs. The checks are made in
// this order: a login to offer, then the argument, then the state.
enum CommandFlags : unsigned
{
    kNeedsLogin = 1u << 0,    // without a login to check it is not offered (502)
    kNoArgument = 1u << 1,    // an argument is a syntax error (501)
    kNeedsArgument = 1u << 2, // so is none
    // A command taken that moves nothing forward counts towards the junk
    // limit after its reply.
    kMovesNothing = 1u << 3,
    // A greeting after the first counts before it is answered: the 421 of
    // the limit is then the only reply.
    kGreeting = 1u << 4,
};

struct SmtpSession::CommandEntry
{
    const char *pszVerb;
    Handler pfnRun; // null: known, not implemented (502)
    unsigned flags;
    const char *pszSyntax; // the 501 reply's form, after "Syntax: "
    // The states the command is refused in, and the reply given there.
    struct Refusal
    {
        State state;
        const char *pszReply;
    } refusals[2];
    size_t nRefusals;
};

const SmtpSession::CommandEntry SmtpSession::kCommands[] = {
    {"EHLO", &SmtpSession::Ehlo, kGreeting, "EHLO hostname", {}, 0},
    {"HELO", &SmtpSession::Helo, kGreeting, "HELO hostname", {}, 0},
    {"MAIL",
     &SmtpSession::Mail,
     0,
     "MAIL FROM:<address>",
     {{State::Connected, "503 5.5.1 Send EHLO or HELO first"}, {State::Transaction, "503 5.5.1 Sender already given"}},
     2},
    {"RCPT",
     &SmtpSession::Rcpt,
     0,
     "RCPT TO:<address>",
     {{State::Connected, "503 5.5.1 Need MAIL command first"}, {State::Greeted, "503 5.5.1 Need MAIL command first"}},
     2},
    {"DATA",
     &SmtpSession::Data,
     kNoArgument,
     "DATA",
     {{State::Connected, "503 5.5.1 Need MAIL command first"}, {State::Greeted, "503 5.5.1 Need MAIL command first"}},
     2},
    {"RSET", &SmtpSession::Rset, kNoArgument | kMovesNothing, "RSET", {}, 0},
    {"NOOP", &SmtpSession::Noop, kMovesNothing, "NOOP", {}, 0},
    {"QUIT", &SmtpSession::Quit, 0, "QUIT", {}, 0},
    {"VRFY", &SmtpSession::Vrfy, kNeedsArgument | kMovesNothing, "VRFY address", {}, 0},
    {"HELP", &SmtpSession::Help, kMovesNothing, "HELP", {}, 0},
    {"AUTH", &SmtpSession::Auth, kNeedsLogin, "AUTH mechanism", {{State::Connected, "503 5.5.1 Send EHLO first"}}, 1},
    {"EXPN", nullptr, 0, "", {}, 0},
    {"TURN", nullptr, 0, "", {}, 0},
    {"ETRN", nullptr, 0, "", {}, 0},
    {"BDAT", nullptr, 0, "", {}, 0},
    {"STARTTLS", nullptr, 0, "", {}, 0},
};

const SmtpSession::CommandEntry *SmtpSession::FindCommand(const std::string &verb)
{
    for (const CommandEntry &entry : kCommands) {
        if (verb == entry.pszVerb)
            return &entry;
    }
    return nullptr;
}

SmtpSession::SmtpSession(const SmtpLimits &limits, const std::string &hostName, const std::wstring &spoolFolder,
                         const ClientAuth &auth)
    : m_limits(limits), m_hostName(hostName), m_spoolFolder(spoolFolder), m_auth(auth)
{
    if (m_spoolFolder.empty()) {
        wchar_t szTemp[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH, szTemp);
        m_spoolFolder = szTemp;
    }
}

std::string SmtpSession::Greeting() const
{
    return "220 " + m_hostName + " ESMTP ready\r\n";
}

void SmtpSession::Feed(const char *pData, size_t cbData)
{
    if (m_bClosing || !pData)
        return;
    m_input.append(pData, cbData);
    Process();
}

std::string SmtpSession::TakeOutput()
{
    std::string output;
    output.swap(m_output);
    Process(); // what waited for these replies to be taken
    return output;
}

bool SmtpSession::WantsInput() const
{
    return !m_bClosing && m_state != State::MessageWaiting && m_output.size() < m_limits.nMaxUnsentReplies;
}

void SmtpSession::Close(const std::string &reply)
{
    if (m_bClosing)
        return;
    Reply(reply);
    m_bClosing = true;
    m_input.clear();
}

void SmtpSession::FinishMessage(const std::string &reply)
{
    if (m_state != State::MessageWaiting)
        return;
    m_state = State::Transaction;
    m_nJunkCommands = 0; // a message moved the session forward
    Reply(reply);
    ResetTransaction();
    Process();
}

void SmtpSession::Reply(const std::string &line)
{
    m_output += line;
    m_output += "\r\n";
}

void SmtpSession::ResetTransaction()
{
    if (m_state == State::Transaction)
        m_state = State::Greeted;
    m_message = SmtpMessage();
}

void SmtpSession::Process()
{
    while (!m_bClosing && m_state != State::MessageWaiting && m_output.size() < m_limits.nMaxUnsentReplies) {
        if (m_bDiscardingLine) {
            size_t nEnd = m_input.find('\n');
            if (nEnd == std::string::npos) {
                m_input.clear(); // never kept: a line without end costs no memory
                return;
            }
            m_input.erase(0, nEnd + 1);
            m_bDiscardingLine = false;
            ++m_nLinesEnded;
            continue;
        }
        const size_t nLimit =
            m_state == State::Data || InAuthExchange() ? m_limits.nMaxTextLine : m_limits.nMaxCommandLine;
        size_t nEnd = m_input.find('\n');
        bool bTooLong = nEnd == std::string::npos ? m_input.size() > nLimit : nEnd + 1 > nLimit;
        if (bTooLong) {
            if (m_state != State::Data) {
                if (InAuthExchange())
                    m_state = State::Greeted; // an over-long AUTH response ends the exchange
                BadCommand("500 5.5.2 Line too long");
            } else {
                m_bDataLineTooLong = true;
                m_message.spool.reset(); // the file goes at once
            }
            if (nEnd == std::string::npos) {
                m_input.clear();
                m_bDiscardingLine = true;
                return;
            }
            m_input.erase(0, nEnd + 1);
            ++m_nLinesEnded;
            continue;
        }
        if (nEnd == std::string::npos)
            return; // the rest of the line is still to come
        std::string line = m_input.substr(0, nEnd + 1);
        m_input.erase(0, nEnd + 1);
        ++m_nLinesEnded;
        if (m_state == State::Data)
            DataLine(line);
        else
            Command(line);
    }
}

void SmtpSession::BadCommand(const std::string &reply)
{
    Reply(reply);
    if (++m_nBadCommands >= m_limits.nMaxBadCommands) {
        Reply("421 4.7.0 " + m_hostName + " Too many errors, closing the connection");
        m_bClosing = true;
    }
}

void SmtpSession::Junk()
{
    if (++m_nJunkCommands > m_limits.nMaxJunkCommands)
        Close("421 4.7.0 " + m_hostName + " Too many commands without a message, closing the connection");
}

void SmtpSession::Command(const std::string &rawLine)
{
    std::string line = rawLine;
    line.pop_back(); // the LF
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (InAuthExchange()) {
        AuthResponse(line);
        WipeSecret(&line);
        return;
    }
    if (line.empty() || !IsCommandText(line)) {
        BadCommand("500 5.5.2 Syntax error, command unrecognized");
        return;
    }
    size_t nSpace = line.find(' ');
    const std::string verb = ravelbase::ToUpperAscii(line.substr(0, nSpace));
    const std::string argument = nSpace == std::string::npos ? std::string() : line.substr(nSpace + 1);

    const CommandEntry *pEntry = FindCommand(verb);
    if (!pEntry) {
        BadCommand("500 5.5.2 Syntax error, command unrecognized");
        return;
    }
    if (!pEntry->pfnRun || ((pEntry->flags & kNeedsLogin) && m_auth.login.password.empty())) {
        BadCommand("502 5.5.1 Command not implemented");
        return;
    }
    if (((pEntry->flags & kNoArgument) && !argument.empty()) ||
        ((pEntry->flags & kNeedsArgument) && argument.empty())) {
        BadCommand(std::string("501 5.5.4 Syntax: ") + pEntry->pszSyntax);
        return;
    }
    for (size_t i = 0; i < pEntry->nRefusals; ++i) {
        if (pEntry->refusals[i].state == m_state) {
            BadCommand(pEntry->refusals[i].pszReply);
            return;
        }
    }
    if ((pEntry->flags & kGreeting) && m_state != State::Connected) {
        Junk(); // a greeting again and again moves nothing forward
        if (m_bClosing)
            return;
    }
    if ((this->*pEntry->pfnRun)(argument) && (pEntry->flags & kMovesNothing))
        Junk();
}

bool SmtpSession::Rset(const std::string &)
{
    ResetTransaction();
    Reply("250 2.0.0 Reset");
    return true;
}

bool SmtpSession::Noop(const std::string &)
{
    Reply("250 2.0.0 OK");
    return true;
}

bool SmtpSession::Quit(const std::string &)
{
    Reply("221 2.0.0 " + m_hostName + " closing the connection");
    m_bClosing = true;
    return true;
}

bool SmtpSession::Vrfy(const std::string &)
{
    Reply("252 2.5.0 Cannot verify the address; send the message and delivery will be tried");
    return true;
}

bool SmtpSession::Help(const std::string &)
{
    Reply("214 2.0.0 Commands: EHLO HELO AUTH MAIL RCPT DATA RSET NOOP QUIT VRFY HELP");
    return true;
}

bool SmtpSession::Ehlo(const std::string &argument)
{
    return Greet(argument, true);
}

bool SmtpSession::Helo(const std::string &argument)
{
    return Greet(argument, false);
}

bool SmtpSession::Greet(const std::string &argument, bool bExtended)
{
    std::vector<std::string> words = Words(argument);
    if (words.size() != 1) {
        BadCommand(bExtended ? "501 5.5.4 Syntax: EHLO hostname" : "501 5.5.4 Syntax: HELO hostname");
        return false;
    }
    // A new greeting starts over (RFC 5321 4.1.4).
    ResetTransaction();
    m_state = State::Greeted;
    m_bExtended = bExtended;
    if (!bExtended) {
        Reply("250 " + m_hostName + " greets " + words[0]);
        return true;
    }
    char szSize[32];
    std::snprintf(szSize, sizeof(szSize), "%lu", static_cast<unsigned long>(m_limits.nMaxMessageSize));
    Reply("250-" + m_hostName + " greets " + words[0]);
    Reply(std::string("250-SIZE ") + szSize);
    Reply("250-8BITMIME");
    Reply("250-PIPELINING");
    if (!m_auth.login.password.empty())
        Reply("250-AUTH PLAIN LOGIN");
    Reply("250-ENHANCEDSTATUSCODES");
    Reply("250 HELP");
    return true;
}

bool SmtpSession::Mail(const std::string &argument)
{
    if (m_auth.bRequired && !m_bAuthenticated) {
        BadCommand("530 5.7.0 Authentication required");
        return false;
    }
    std::string path, rest;
    if (!ravelbase::StartsWithNoCase(argument, "FROM:") || !SplitPath(argument.substr(5), &path, &rest)) {
        BadCommand("501 5.5.4 Syntax: MAIL FROM:<address>");
        return false;
    }
    std::string sender;
    if (!path.empty() && !ParseMailbox(path, &sender)) {
        BadCommand("553 5.1.7 The sender address is not valid");
        return false;
    }
    bool b8Bit = false;
    for (const std::string &word : Words(rest)) {
        if (!m_bExtended) {
            BadCommand("555 5.5.4 MAIL parameters need EHLO");
            return false;
        }
        const std::string name = ravelbase::ToUpperAscii(word.substr(0, word.find('=')));
        const std::string value = word.find('=') == std::string::npos ? std::string() : word.substr(word.find('=') + 1);
        if (name == "SIZE") {
            if (value.empty() || value.size() > 20 || value.find_first_not_of("0123456789") != std::string::npos) {
                BadCommand("501 5.5.4 Syntax: SIZE=number");
                return false;
            }
            // Checked by the digits, so no number is too large to compare.
            std::string limit = std::to_string(m_limits.nMaxMessageSize);
            std::string digits = value.substr(std::min(value.find_first_not_of('0'), value.size() - 1));
            if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit)) {
                Reply("552 5.3.4 Message size exceeds fixed maximum message size");
                return false;
            }
        } else if (name == "BODY") {
            const std::string body = ravelbase::ToUpperAscii(value);
            if (body != "7BIT" && body != "8BITMIME") {
                BadCommand("501 5.5.4 Syntax: BODY=7BIT or BODY=8BITMIME");
                return false;
            }
            b8Bit = body == "8BITMIME";
        } else if (name == "AUTH" && !m_auth.login.password.empty()) {
            // The identity the message was submitted for (RFC 4954 5): the
            // session's own login is what counts here.
        } else {
            BadCommand("555 5.5.4 MAIL parameter " + name + " not recognized");
            return false;
        }
    }
    ResetTransaction();
    m_state = State::Transaction;
    m_message.sender = sender;
    m_message.b8BitMime = b8Bit;
    m_message.bAuthenticated = m_bAuthenticated;
    Reply("250 2.1.0 Sender OK");
    return true;
}

bool SmtpSession::Rcpt(const std::string &argument)
{
    std::string path, rest;
    if (!ravelbase::StartsWithNoCase(argument, "TO:") || !SplitPath(argument.substr(3), &path, &rest)) {
        BadCommand("501 5.5.4 Syntax: RCPT TO:<address>");
        return false;
    }
    if (!Words(rest).empty()) {
        BadCommand("555 5.5.4 RCPT parameters not recognized");
        return false;
    }
    std::string recipient;
    if (ravelbase::ToUpperAscii(path) == "POSTMASTER")
        recipient = path;
    else if (!ParseMailbox(path, &recipient)) {
        BadCommand("553 5.1.3 The recipient address is not valid");
        return false;
    }
    if (m_message.recipients.size() >= m_limits.nMaxRecipients) {
        Reply("452 4.5.3 Too many recipients");
        return false;
    }
    m_message.recipients.push_back(recipient);
    Reply("250 2.1.5 Recipient OK");
    return true;
}

bool SmtpSession::Data(const std::string &)
{
    if (m_message.recipients.empty()) {
        BadCommand("503 5.5.1 Need RCPT command first");
        return false;
    }
    ravelbase::Failure failure;
    m_message.spool = MessageSpool::Create(m_spoolFolder, &failure);
    if (!m_message.spool) {
        Reply("451 4.3.0 The message cannot be taken now (error " + std::to_string(failure.nCode) +
              "); try again later");
        return false;
    }
    m_state = State::Data;
    m_fields = ClientFieldFilter();
    m_bSpoolFailed = false;
    m_bDataTooBig = false;
    m_bDataLineTooLong = false;
    m_bPreviousLineCrlf = true; // the 354 line counts as the line before the first
    Reply("354 End data with <CR><LF>.<CR><LF>");
    return true;
}

void SmtpSession::DataLine(const std::string &line)
{
    // Only CR LF "." CR LF ends the data: a bare LF or CR never does, so no
    // second message can hide inside the first.
    if (line == ".\r\n" && m_bPreviousLineCrlf) {
        m_state = State::Transaction;
        const bool bSpooled = !m_bDataLineTooLong && !m_bDataTooBig && m_message.spool->Finish() && !m_bSpoolFailed;
        if (m_bDataLineTooLong) {
            Reply("500 5.5.2 Message refused: a line is longer than " + std::to_string(m_limits.nMaxTextLine) +
                  " octets");
            ResetTransaction();
        } else if (m_bDataTooBig) {
            Reply("552 5.3.4 Message size exceeds fixed maximum message size");
            ResetTransaction();
        } else if (!bSpooled) {
            Reply("451 4.3.0 The message could not be kept while it arrived; try again later");
            ResetTransaction();
        } else {
            m_state = State::MessageWaiting;
        }
        return;
    }
    m_bPreviousLineCrlf = line.size() >= 2 && line[line.size() - 2] == '\r';
    if (m_bDataLineTooLong || m_bDataTooBig || m_bSpoolFailed)
        return; // the rest is read and dropped
    m_line.clear();
    if (!line.empty() && line[0] == '.') // dot-stuffing (4.5.2)
        m_fields.Line(line.substr(1), &m_line);
    else
        m_fields.Line(line, &m_line);
    if (m_message.spool->Size() + m_line.size() > m_limits.nMaxMessageSize) {
        m_bDataTooBig = true;
        m_message.spool.reset(); // the file goes at once
        return;
    }
    if (!m_message.spool->Append(m_line))
        m_bSpoolFailed = true;
}

bool SmtpSession::Auth(const std::string &argument)
{
    if (m_bAuthenticated) {
        BadCommand("503 5.5.1 Already authenticated");
        return false;
    }
    if (m_state == State::Transaction) {
        BadCommand("503 5.5.1 No AUTH inside a mail transaction");
        return false;
    }
    const std::vector<std::string> words = Words(argument);
    const std::string mechanism = words.empty() ? std::string() : ravelbase::ToUpperAscii(words[0]);
    if (words.empty() || words.size() > 2 || (mechanism != "PLAIN" && mechanism != "LOGIN")) {
        BadCommand("504 5.5.4 Unrecognized authentication type; PLAIN and LOGIN are offered");
        return false;
    }
    if (mechanism == "PLAIN") {
        m_state = State::AuthPlain;
        if (words.size() == 2)
            AuthResponse(words[1]);
        else
            Reply("334 ");
        return true;
    }
    m_state = State::AuthLoginUser;
    if (words.size() == 2)
        AuthResponse(words[1]);
    else
        Reply("334 VXNlcm5hbWU6"); // "Username:"
    return true;
}

void SmtpSession::AuthResponse(const std::string &line)
{
    const State state = m_state;
    m_state = State::Greeted;
    if (line == "*") {
        BadCommand("501 5.0.0 Authentication cancelled");
        return;
    }
    std::string decoded;
    if (line != "=" && !ravelmail::DecodeBase64Strict(line, decoded)) {
        BadCommand("501 5.5.2 The response is not valid base64");
        return;
    }
    if (state == State::AuthLoginUser) {
        m_loginUser = decoded;
        m_state = State::AuthLoginPassword;
        Reply("334 UGFzc3dvcmQ6"); // "Password:"
        return;
    }
    if (state == State::AuthLoginPassword) {
        CheckLogin(m_loginUser, decoded);
        m_loginUser.clear();
        return;
    }
    // PLAIN: authorization identity, NUL, user name, NUL, password; the
    // first may only be empty or the user name itself.
    const size_t nFirst = decoded.find('\0');
    const size_t nSecond = nFirst == std::string::npos ? std::string::npos : decoded.find('\0', nFirst + 1);
    if (nSecond == std::string::npos) {
        WipeSecret(&decoded);
        BadCommand("501 5.5.2 Not an AUTH PLAIN response");
        return;
    }
    const std::string identity = decoded.substr(0, nFirst);
    const std::string user = decoded.substr(nFirst + 1, nSecond - nFirst - 1);
    if (!identity.empty() && identity != user) {
        WipeSecret(&decoded);
        BadCommand("535 5.7.8 Authentication credentials invalid");
        return;
    }
    CheckLogin(user, decoded.substr(nSecond + 1));
    WipeSecret(&decoded);
}

void SmtpSession::CheckLogin(const std::string &user, std::string password)
{
    const bool bGood = MatchesClientLogin(m_auth.login, user, password);
    WipeSecret(&password);
    if (!bGood) {
        BadCommand("535 5.7.8 Authentication credentials invalid");
        return;
    }
    m_bAuthenticated = true;
    Reply("235 2.7.0 Authentication successful");
}

} // namespace ravelproxy
