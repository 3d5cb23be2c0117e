#include "smtp_session.h"

#include <algorithm>
#include <cstdio>

namespace ravelproxy {

namespace {

char Upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string UpperCase(std::string text)
{
    for (char &c : text)
        c = Upper(c);
    return text;
}

bool StartsWithNoCase(const std::string &text, const char *pszPrefix)
{
    size_t i = 0;
    for (; pszPrefix[i]; ++i)
        if (i >= text.size() || Upper(text[i]) != Upper(pszPrefix[i]))
            return false;
    return true;
}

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

SmtpSession::SmtpSession(const SmtpLimits &limits, const std::string &hostName) : m_limits(limits), m_hostName(hostName)
{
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
    return output;
}

void SmtpSession::FinishMessage(const std::string &reply)
{
    if (!m_bMessageReady)
        return;
    m_bMessageReady = false;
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
    m_bSender = false;
    m_message = SmtpMessage();
}

void SmtpSession::Process()
{
    while (!m_bClosing && !m_bMessageReady) {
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
        const size_t nLimit = m_state == State::Commands ? m_limits.nMaxCommandLine : m_limits.nMaxTextLine;
        size_t nEnd = m_input.find('\n');
        bool bTooLong = nEnd == std::string::npos ? m_input.size() > nLimit : nEnd + 1 > nLimit;
        if (bTooLong) {
            if (m_state == State::Commands) {
                BadCommand("500 5.5.2 Line too long");
            } else {
                m_bDataLineTooLong = true;
                m_message.data.clear();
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
        if (m_state == State::Commands)
            Command(line);
        else
            DataLine(line);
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

void SmtpSession::Command(const std::string &rawLine)
{
    std::string line = rawLine;
    line.pop_back(); // the LF
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.empty() || !IsCommandText(line)) {
        BadCommand("500 5.5.2 Syntax error, command unrecognized");
        return;
    }
    size_t nSpace = line.find(' ');
    const std::string verb = UpperCase(line.substr(0, nSpace));
    const std::string argument = nSpace == std::string::npos ? std::string() : line.substr(nSpace + 1);

    if (verb == "EHLO" || verb == "HELO") {
        Ehlo(argument, verb == "EHLO");
    } else if (verb == "MAIL") {
        Mail(argument);
    } else if (verb == "RCPT") {
        Rcpt(argument);
    } else if (verb == "DATA") {
        Data(argument);
    } else if (verb == "RSET") {
        if (!argument.empty())
            BadCommand("501 5.5.4 Syntax: RSET");
        else {
            ResetTransaction();
            Reply("250 2.0.0 Reset");
        }
    } else if (verb == "NOOP") {
        Reply("250 2.0.0 OK");
    } else if (verb == "QUIT") {
        Reply("221 2.0.0 " + m_hostName + " closing the connection");
        m_bClosing = true;
    } else if (verb == "VRFY") {
        if (argument.empty())
            BadCommand("501 5.5.4 Syntax: VRFY address");
        else
            Reply("252 2.5.0 Cannot verify the address; send the message and delivery will be tried");
    } else if (verb == "HELP") {
        Reply("214 2.0.0 Commands: EHLO HELO MAIL RCPT DATA RSET NOOP QUIT VRFY HELP");
    } else if (verb == "EXPN" || verb == "TURN" || verb == "ETRN" || verb == "BDAT" || verb == "AUTH" ||
               verb == "STARTTLS") {
        BadCommand("502 5.5.1 Command not implemented");
    } else {
        BadCommand("500 5.5.2 Syntax error, command unrecognized");
    }
}

void SmtpSession::Ehlo(const std::string &argument, bool bExtended)
{
    std::vector<std::string> words = Words(argument);
    if (words.size() != 1) {
        BadCommand(bExtended ? "501 5.5.4 Syntax: EHLO hostname" : "501 5.5.4 Syntax: HELO hostname");
        return;
    }
    // A new greeting starts over (RFC 5321 4.1.4).
    ResetTransaction();
    m_bGreeted = true;
    m_bExtended = bExtended;
    if (!bExtended) {
        Reply("250 " + m_hostName + " greets " + words[0]);
        return;
    }
    char szSize[32];
    std::snprintf(szSize, sizeof(szSize), "%lu", static_cast<unsigned long>(m_limits.nMaxMessageSize));
    Reply("250-" + m_hostName + " greets " + words[0]);
    Reply(std::string("250-SIZE ") + szSize);
    Reply("250-8BITMIME");
    Reply("250-PIPELINING");
    Reply("250-ENHANCEDSTATUSCODES");
    Reply("250 HELP");
}

void SmtpSession::Mail(const std::string &argument)
{
    if (!m_bGreeted) {
        BadCommand("503 5.5.1 Send EHLO or HELO first");
        return;
    }
    if (m_bSender) {
        BadCommand("503 5.5.1 Sender already given");
        return;
    }
    std::string path, rest;
    if (!StartsWithNoCase(argument, "FROM:") || !SplitPath(argument.substr(5), &path, &rest)) {
        BadCommand("501 5.5.4 Syntax: MAIL FROM:<address>");
        return;
    }
    std::string sender;
    if (!path.empty() && !ParseMailbox(path, &sender)) {
        BadCommand("553 5.1.7 The sender address is not valid");
        return;
    }
    bool b8Bit = false;
    for (const std::string &word : Words(rest)) {
        if (!m_bExtended) {
            BadCommand("555 5.5.4 MAIL parameters need EHLO");
            return;
        }
        const std::string name = UpperCase(word.substr(0, word.find('=')));
        const std::string value = word.find('=') == std::string::npos ? std::string() : word.substr(word.find('=') + 1);
        if (name == "SIZE") {
            if (value.empty() || value.size() > 20 || value.find_first_not_of("0123456789") != std::string::npos) {
                BadCommand("501 5.5.4 Syntax: SIZE=number");
                return;
            }
            // Checked by the digits, so no number is too large to compare.
            std::string limit = std::to_string(m_limits.nMaxMessageSize);
            std::string digits = value.substr(std::min(value.find_first_not_of('0'), value.size() - 1));
            if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit)) {
                Reply("552 5.3.4 Message size exceeds fixed maximum message size");
                return;
            }
        } else if (name == "BODY") {
            const std::string body = UpperCase(value);
            if (body != "7BIT" && body != "8BITMIME") {
                BadCommand("501 5.5.4 Syntax: BODY=7BIT or BODY=8BITMIME");
                return;
            }
            b8Bit = body == "8BITMIME";
        } else {
            BadCommand("555 5.5.4 MAIL parameter " + name + " not recognized");
            return;
        }
    }
    ResetTransaction();
    m_bSender = true;
    m_message.sender = sender;
    m_message.b8BitMime = b8Bit;
    Reply("250 2.1.0 Sender OK");
}

void SmtpSession::Rcpt(const std::string &argument)
{
    if (!m_bSender) {
        BadCommand("503 5.5.1 Need MAIL command first");
        return;
    }
    std::string path, rest;
    if (!StartsWithNoCase(argument, "TO:") || !SplitPath(argument.substr(3), &path, &rest)) {
        BadCommand("501 5.5.4 Syntax: RCPT TO:<address>");
        return;
    }
    if (!Words(rest).empty()) {
        BadCommand("555 5.5.4 RCPT parameters not recognized");
        return;
    }
    std::string recipient;
    if (UpperCase(path) == "POSTMASTER")
        recipient = path;
    else if (!ParseMailbox(path, &recipient)) {
        BadCommand("553 5.1.3 The recipient address is not valid");
        return;
    }
    if (m_message.recipients.size() >= m_limits.nMaxRecipients) {
        Reply("452 4.5.3 Too many recipients");
        return;
    }
    m_message.recipients.push_back(recipient);
    Reply("250 2.1.5 Recipient OK");
}

void SmtpSession::Data(const std::string &argument)
{
    if (!argument.empty()) {
        BadCommand("501 5.5.4 Syntax: DATA");
        return;
    }
    if (!m_bSender) {
        BadCommand("503 5.5.1 Need MAIL command first");
        return;
    }
    if (m_message.recipients.empty()) {
        BadCommand("503 5.5.1 Need RCPT command first");
        return;
    }
    m_state = State::Data;
    m_bDataTooBig = false;
    m_bDataLineTooLong = false;
    m_bPreviousLineCrlf = true; // the 354 line counts as the line before the first
    Reply("354 End data with <CR><LF>.<CR><LF>");
}

void SmtpSession::DataLine(const std::string &line)
{
    // Only CR LF "." CR LF ends the data: a bare LF or CR never does, so no
    // second message can hide inside the first.
    if (line == ".\r\n" && m_bPreviousLineCrlf) {
        m_state = State::Commands;
        if (m_bDataLineTooLong) {
            Reply("500 5.5.2 Message refused: a line is longer than " + std::to_string(m_limits.nMaxTextLine) +
                  " octets");
            ResetTransaction();
        } else if (m_bDataTooBig) {
            Reply("552 5.3.4 Message size exceeds fixed maximum message size");
            ResetTransaction();
        } else {
            m_bMessageReady = true;
        }
        return;
    }
    m_bPreviousLineCrlf = line.size() >= 2 && line[line.size() - 2] == '\r';
    if (m_bDataLineTooLong || m_bDataTooBig)
        return;                                             // the rest is read and dropped
    size_t nSkip = !line.empty() && line[0] == '.' ? 1 : 0; // dot-stuffing (4.5.2)
    if (m_message.data.size() + line.size() - nSkip > m_limits.nMaxMessageSize) {
        m_bDataTooBig = true;
        std::string().swap(m_message.data);
        return;
    }
    m_message.data.append(line, nSkip, std::string::npos);
}

} // namespace ravelproxy
