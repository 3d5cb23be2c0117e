// The SMTP server session as a client sees it: the replies to each command
// and each bad sequence, pipelined commands answered in order, the data of
// a message as the client meant it, and the limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "suite/proxy/smtp_session.h"
#include "suite/proxy/upstream_auth.h"
#include "suite/proxy/upstream_client.h"

namespace {

using ravelproxy::SmtpLimits;
using ravelproxy::SmtpSession;

// The reply codes of a run of output, one per reply (continuation lines
// of a multi-line reply are one reply).
std::vector<std::string> Codes(const std::string &output)
{
    std::vector<std::string> codes;
    size_t nPos = 0;
    while (nPos < output.size()) {
        size_t nEnd = output.find("\r\n", nPos);
        std::string line = output.substr(nPos, nEnd - nPos);
        if (line.size() >= 4 && line[3] == ' ')
            codes.push_back(line.substr(0, 3));
        nPos = nEnd == std::string::npos ? output.size() : nEnd + 2;
    }
    return codes;
}

struct Dialogue
{
    SmtpSession session;
    explicit Dialogue(const SmtpLimits &limits = SmtpLimits(),
                      const ravelproxy::ClientAuth &auth = ravelproxy::ClientAuth{ravelproxy::ClientLogin(), false})
        : session(limits, "proxy.test", std::wstring(), auth)
    {
    }
    std::string Send(const std::string &text)
    {
        session.Feed(text.data(), text.size());
        return session.TakeOutput();
    }
    // The spooled data of the message that waits.
    std::string Data() const
    {
        const auto &spool = session.Message().spool;
        return spool ? spool->ReadAll() : std::string();
    }
};

TEST(SmtpSession, GreetsAndAdvertisesItsExtensions)
{
    Dialogue d;
    EXPECT_EQ(d.session.Greeting(), "220 proxy.test ESMTP ready\r\n");
    EXPECT_EQ(d.Send("EHLO client.example\r\n"), "250-proxy.test greets client.example\r\n"
                                                 "250-SIZE 26214400\r\n"
                                                 "250-8BITMIME\r\n"
                                                 "250-PIPELINING\r\n"
                                                 "250-ENHANCEDSTATUSCODES\r\n"
                                                 "250 HELP\r\n");
    EXPECT_EQ(d.Send("HELO client.example\r\n"), "250 proxy.test greets client.example\r\n");
}

// Each case: what the client sends after EHLO, and the reply codes.
TEST(SmtpSession, EveryCommandAndBadSequenceGetsItsReply)
{
    struct
    {
        const char *pszCase;
        std::string input;
        std::vector<std::string> codes;
        bool bGreet = true;
    } cases[] = {
        {"MAIL before EHLO", "MAIL FROM:<a@x.test>\r\n", {"503"}, false},
        {"RCPT before MAIL", "RCPT TO:<b@y.test>\r\n", {"503"}},
        {"DATA before MAIL", "DATA\r\n", {"503"}},
        {"DATA without RCPT", "MAIL FROM:<a@x.test>\r\nDATA\r\n", {"250", "503"}},
        {"MAIL twice", "MAIL FROM:<a@x.test>\r\nMAIL FROM:<a@x.test>\r\n", {"250", "503"}},
        {"null sender", "MAIL FROM:<>\r\n", {"250"}},
        {"space after the colon", "MAIL FROM: <a@x.test>\r\n", {"250"}},
        {"lower-case verbs", "mail from:<a@x.test>\r\nrcpt to:<b@y.test>\r\n", {"250", "250"}},
        {"no brackets", "MAIL FROM:a@x.test\r\n", {"501"}},
        // After MAIL, so that the reply is the empty address's own.
        {"no address", "MAIL FROM:<a@x.test>\r\nRCPT TO:<>\r\n", {"250", "553"}},
        {"bad sender", "MAIL FROM:<no-at-sign>\r\n", {"553"}},
        {"bad recipient", "MAIL FROM:<a@x.test>\r\nRCPT TO:<b y@z.test>\r\n", {"250", "553"}},
        {"postmaster", "MAIL FROM:<a@x.test>\r\nRCPT TO:<Postmaster>\r\n", {"250", "250"}},
        {"source route", "MAIL FROM:<@relay.test:a@x.test>\r\n", {"250"}},
        {"SIZE within", "MAIL FROM:<a@x.test> SIZE=1000 BODY=8BITMIME\r\n", {"250"}},
        {"SIZE beyond", "MAIL FROM:<a@x.test> SIZE=99999999999999999999\r\n", {"552"}},
        {"SIZE not a number", "MAIL FROM:<a@x.test> SIZE=12k\r\n", {"501"}},
        {"BODY unknown", "MAIL FROM:<a@x.test> BODY=BINARYMIME\r\n", {"501"}},
        {"unknown MAIL parameter", "MAIL FROM:<a@x.test> SMTPUTF8\r\n", {"555"}},
        {"RCPT parameter", "MAIL FROM:<a@x.test>\r\nRCPT TO:<b@y.test> NOTIFY=NEVER\r\n", {"250", "555"}},
        {"parameters after HELO", "HELO c\r\nMAIL FROM:<a@x.test> SIZE=10\r\n", {"250", "555"}},
        {"RSET ends the transaction", "MAIL FROM:<a@x.test>\r\nRSET\r\nRCPT TO:<b@y.test>\r\n", {"250", "250", "503"}},
        {"RSET with an argument", "RSET now\r\n", {"501"}},
        {"EHLO ends the transaction",
         "MAIL FROM:<a@x.test>\r\nEHLO c\r\nRCPT TO:<b@y.test>\r\n",
         {"250", "250", "503"}},
        {"EHLO without a name", "EHLO\r\n", {"501"}},
        {"NOOP", "NOOP\r\n", {"250"}},
        {"VRFY", "VRFY someone\r\n", {"252"}},
        {"VRFY without an argument", "VRFY\r\n", {"501"}},
        {"HELP", "HELP\r\n", {"214"}},
        {"not implemented", "EXPN list\r\nSTARTTLS\r\nAUTH PLAIN\r\nBDAT 10\r\n", {"502", "502", "502", "502"}},
        {"unknown", "FROB\r\n", {"500"}},
        {"empty line", "\r\n", {"500"}},
        {"binary", "\x01\xFF\x80 MAIL\r\n", {"500"}},
        {"DATA with an argument", "MAIL FROM:<a@x.test>\r\nRCPT TO:<b@y.test>\r\nDATA now\r\n", {"250", "250", "501"}},
        {"bare LF ends a command", "NOOP\nNOOP\n", {"250", "250"}},
        {"QUIT", "QUIT\r\nNOOP\r\n", {"221"}},
    };
    for (const auto &c : cases) {
        Dialogue d;
        if (c.bGreet)
            d.Send("EHLO client.example\r\n");
        EXPECT_EQ(Codes(d.Send(c.input)), c.codes) << c.pszCase;
        EXPECT_EQ(d.session.IsClosing(), c.codes.back() == "221") << c.pszCase;
    }
}

TEST(SmtpSession, PipelinedCommandsAreAnsweredInOrderAroundTheVerdict)
{
    Dialogue d;
    // One write: the transaction, the data, and the next transaction after it.
    std::string out = d.Send("EHLO c\r\nMAIL FROM:<a@x.test>\r\nRCPT TO:<b@y.test>\r\nRCPT TO:<c@y.test>\r\nDATA\r\n"
                             "Subject: s\r\n\r\nbody\r\n.\r\nMAIL FROM:<a@x.test>\r\nNOOP\r\n");
    EXPECT_EQ(Codes(out), (std::vector<std::string>{"250", "250", "250", "250", "354"}));
    ASSERT_TRUE(d.session.HasMessage());
    EXPECT_EQ(d.session.Message().sender, "a@x.test");
    EXPECT_EQ(d.session.Message().recipients, (std::vector<std::string>{"b@y.test", "c@y.test"}));
    EXPECT_EQ(d.Data(), "Subject: s\r\n\r\nbody\r\n");
    // Nothing after the data is answered before the message's own reply.
    EXPECT_EQ(d.Send("NOOP\r\n"), "");
    d.session.FinishMessage("554 5.7.1 refused");
    EXPECT_EQ(Codes(d.session.TakeOutput()), (std::vector<std::string>{"554", "250", "250", "250"}));
    EXPECT_FALSE(d.session.HasMessage());
}

TEST(SmtpSession, TheDataIsWhatTheClientMeant)
{
    struct
    {
        const char *pszCase;
        std::string data; // between 354 and the end of data
        std::string message;
    } cases[] = {
        {"dot-stuffed lines", "..leading dot\r\n.\r\n", ".leading dot\r\n"},
        {"a lone stuffed dot", "..\r\nnext\r\n", ".\r\nnext\r\n"},
        {"8-bit bytes", "caf\xC3\xA9 \xFF\r\n", "caf\xC3\xA9 \xFF\r\n"},
        {"empty message", "", ""},
        // Only CR LF . CR LF ends the data: bare line ends never do.
        {"bare LF dot LF", "one\n.\ntwo\r\n", "one\n\ntwo\r\n"},
        {"dot after a bare LF", "one\n.\r\ntwo\r\n", "one\n\r\ntwo\r\n"},
        {"bare CR dot CR", "one\r.\rtwo\r\n", "one\r.\rtwo\r\n"},
    };
    for (const auto &c : cases) {
        Dialogue d;
        d.Send("EHLO c\r\nMAIL FROM:<a@x.test>\r\nRCPT TO:<b@y.test>\r\nDATA\r\n");
        // Byte by byte: a line may come in any number of pieces.
        std::string all = c.data + ".\r\n";
        for (char ch : all)
            d.Send(std::string(1, ch));
        ASSERT_TRUE(d.session.HasMessage()) << c.pszCase;
        EXPECT_EQ(d.Data(), c.message) << c.pszCase;
    }
}

TEST(SmtpSession, LimitsAreAnsweredAndTheRestIsDropped)
{
    SmtpLimits limits;
    limits.nMaxMessageSize = 100;
    limits.nMaxRecipients = 2;

    // A command line may take 512 octets with its CRLF, and not one more.
    struct
    {
        const char *pszCase;
        size_t cbLine; // with the CRLF
        const char *pszCode;
    } commandLines[] = {
        {"a command at the bound", 512, "250"},
        {"a command one over the bound", 513, "500"},
        {"a command far over the bound", 600, "500"},
    };
    for (const auto &c : commandLines) {
        Dialogue d(limits);
        const std::string line = "NOOP " + std::string(c.cbLine - 7, 'x') + "\r\n";
        ASSERT_EQ(line.size(), c.cbLine) << c.pszCase;
        EXPECT_EQ(Codes(d.Send(line + "NOOP\r\n")), (std::vector<std::string>{c.pszCode, "250"})) << c.pszCase;
    }

    Dialogue recipients(limits);
    recipients.Send("EHLO c\r\nMAIL FROM:<a@x.test>\r\n");
    EXPECT_EQ(Codes(recipients.Send("RCPT TO:<1@y.test>\r\nRCPT TO:<2@y.test>\r\nRCPT TO:<3@y.test>\r\n")),
              (std::vector<std::string>{"250", "250", "452"}));

    // Just under and just over the size; a text line of 1000 octets with
    // its CRLF is taken, one of 1001 is not.
    struct
    {
        const char *pszCase;
        std::string data;
        const char *pszCode; // "" when the message is handed over
        bool bLargeMessages; // the size bound out of the way of the line's
    } cases[] = {
        {"at the size", std::string(98, 'a') + "\r\n", "", false},
        {"one over the size", std::string(99, 'a') + "\r\n", "552", false},
        {"a line at the bound", std::string(60, 'a') + "\r\n" + std::string(998, 'b') + "\r\n", "", true},
        {"a line one over the bound", std::string(60, 'a') + "\r\n" + std::string(999, 'b') + "\r\n", "500", true},
        {"a long line", std::string(60, 'a') + "\r\n" + std::string(1100, 'b') + "\r\n", "500", true},
    };
    for (const auto &c : cases) {
        SmtpLimits big = limits;
        if (c.bLargeMessages)
            big.nMaxMessageSize = 1 << 20;
        Dialogue d(big);
        d.Send("EHLO c\r\nMAIL FROM:<a@x.test>\r\nRCPT TO:<b@y.test>\r\nDATA\r\n");
        std::string out = d.Send(c.data + ".\r\nNOOP\r\n");
        if (*c.pszCode) {
            EXPECT_FALSE(d.session.HasMessage()) << c.pszCase;
            EXPECT_EQ(Codes(out), (std::vector<std::string>{c.pszCode, "250"})) << c.pszCase;
            // The transaction is over: a new one must start with MAIL.
            EXPECT_EQ(Codes(d.Send("RCPT TO:<b@y.test>\r\n")), std::vector<std::string>{"503"}) << c.pszCase;
        } else {
            EXPECT_TRUE(d.session.HasMessage()) << c.pszCase;
            EXPECT_EQ(d.session.Message().Size(), c.data.size()) << c.pszCase;
        }
    }
}

TEST(SmtpSession, ALineWithoutEndCostsNoMemory)
{
    Dialogue d;
    d.Send("EHLO c\r\nMAIL FROM:<a@x.test>\r\nRCPT TO:<b@y.test>\r\nDATA\r\n");
    const std::string chunk(64 * 1024, 'z');
    for (int i = 0; i < 160; ++i) // 10 MB without a line end
        d.Send(chunk);
    EXPECT_FALSE(d.session.HasMessage());
    EXPECT_LE(d.session.Message().Size(), 1000u);
    EXPECT_EQ(Codes(d.Send("\r\n.\r\n")), std::vector<std::string>{"500"});
}

// The proxy's idle clock runs on ended lines: a trickle of bytes is no sign
// of life, a line is, kept or dropped.
TEST(SmtpSession, OnlyEndedLinesCount)
{
    Dialogue d;
    EXPECT_EQ(d.session.LinesEnded(), 0u);
    for (const char *pszByte : {"N", "O", "O", "P"})
        d.Send(pszByte);
    EXPECT_EQ(d.session.LinesEnded(), 0u) << "bytes without a line end";
    d.Send("\r\nNOOP\r\nNO");
    EXPECT_EQ(d.session.LinesEnded(), 2u);
    d.Send(std::string(600, 'x')); // over the command line's limit: dropped
    EXPECT_EQ(d.session.LinesEnded(), 2u);
    d.Send("\r\n");
    EXPECT_EQ(d.session.LinesEnded(), 3u) << "a dropped line that ends still ends";
    d.Send("MAIL FROM:<a@x.test>\r\nRCPT TO:<b@y.test>\r\nDATA\r\nline\r\n");
    EXPECT_EQ(d.session.LinesEnded(), 7u) << "data lines count as well";
}

TEST(SmtpSession, GarbageEndsTheSession)
{
    Dialogue d;
    std::string out;
    for (int i = 0; i < 20 && !d.session.IsClosing(); ++i)
        out += d.Send("\x16\x03\x01 garbage\r\n");
    EXPECT_TRUE(d.session.IsClosing());
    std::vector<std::string> codes = Codes(out);
    ASSERT_EQ(codes.size(), 11u);
    EXPECT_EQ(codes.back(), "421");
    EXPECT_EQ(d.Send("NOOP\r\n"), "") << "a closing session answers nothing more";
}

// A client that sends without reading: the session stops making replies
// at its bound and takes the rest of the input only as they are taken.
TEST(SmtpSession, RepliesNobodyTakesStopTheInput)
{
    SmtpLimits limits;
    limits.nMaxJunkCommands = 100000;
    Dialogue d(limits);
    std::string flood;
    for (int i = 0; i < 2000; ++i)
        flood += "HELP\r\n"; // 6 bytes in, 70 out
    d.session.Feed(flood.data(), flood.size());
    EXPECT_FALSE(d.session.WantsInput());
    std::string out = d.session.TakeOutput();
    EXPECT_LE(out.size(), limits.nMaxUnsentReplies + 100);
    EXPECT_LT(Codes(out).size(), 2000u);
    // Taken a little at a time, every line is answered in the end, in order.
    for (int i = 0; i < 200 && !d.session.WantsInput(); ++i)
        out += d.session.TakeOutput();
    out += d.session.TakeOutput();
    EXPECT_TRUE(d.session.WantsInput());
    EXPECT_EQ(Codes(out), std::vector<std::string>(2000, "214"));
}

// Commands that move nothing forward end the session past their limit;
// a message sent resets the count.
TEST(SmtpSession, CommandsThatMoveNothingForwardAreLimited)
{
    for (const char *pszJunk : {"NOOP\r\n", "RSET\r\n", "VRFY a@b.test\r\n", "HELP\r\n", "EHLO again\r\n"}) {
        SmtpLimits limits;
        limits.nMaxJunkCommands = 5;
        Dialogue d(limits);
        d.Send("EHLO c\r\n");
        std::string out;
        for (int i = 0; i < 5; ++i)
            out += d.Send(pszJunk);
        EXPECT_FALSE(d.session.IsClosing()) << pszJunk;
        d.Send("MAIL FROM:<a@x.test>\r\nRCPT TO:<b@y.test>\r\nDATA\r\nSubject: s\r\n\r\nx\r\n.\r\n");
        ASSERT_TRUE(d.session.HasMessage()) << pszJunk;
        d.session.FinishMessage("250 2.0.0 Message accepted");
        for (int i = 0; i < 5; ++i)
            out += d.Send(pszJunk);
        EXPECT_FALSE(d.session.IsClosing()) << pszJunk << ": the message did not reset the count";
        out = d.Send(pszJunk);
        EXPECT_TRUE(d.session.IsClosing()) << pszJunk;
        EXPECT_EQ(Codes(out).back(), "421") << pszJunk;
    }
}

// The proxy login: each way of giving it, and each way of getting it wrong.
TEST(SmtpSession, ClientsMustGiveTheLoginBeforeTheySend)
{
    const ravelproxy::ClientAuth auth{{"lena", "s3cret-pass"}, true};
    // An AUTH PLAIN response: identity, NUL, user, NUL, password.
    auto Plain = [](const std::string &identity, const std::string &user, const std::string &password) {
        return ravelproxy::Base64(identity + std::string(1, '\0') + user + std::string(1, '\0') + password);
    };
    const std::string plain = Plain("", "lena", "s3cret-pass");
    struct
    {
        const char *pszCase;
        std::string input; // after EHLO
        std::vector<std::string> codes;
        bool bAuthenticated;
    } cases[] = {
        {"MAIL without the login", "MAIL FROM:<a@x.test>\r\n", {"530"}, false},
        {"PLAIN at once", "AUTH PLAIN " + plain + "\r\nMAIL FROM:<a@x.test>\r\n", {"235", "250"}, true},
        {"PLAIN after 334", "AUTH PLAIN\r\n" + plain + "\r\n", {"334", "235"}, true},
        {"PLAIN for itself", "AUTH PLAIN " + Plain("lena", "lena", "s3cret-pass") + "\r\n", {"235"}, true},
        {"PLAIN for another identity", "AUTH PLAIN " + Plain("root", "lena", "s3cret-pass") + "\r\n", {"535"}, false},
        {"LOGIN",
         "AUTH LOGIN\r\n" + ravelproxy::Base64("LENA") + "\r\n" + ravelproxy::Base64("s3cret-pass") + "\r\n",
         {"334", "334", "235"},
         true},
        {"LOGIN with the user at once",
         "AUTH LOGIN " + ravelproxy::Base64("lena") + "\r\n" + ravelproxy::Base64("s3cret-pass") + "\r\n",
         {"334", "235"},
         true},
        {"a wrong password",
         "AUTH PLAIN " + Plain("", "lena", "s3cret-pasS") + "\r\nMAIL FROM:<a@x.test>\r\n",
         {"535", "530"},
         false},
        {"a password one longer", "AUTH PLAIN " + Plain("", "lena", "s3cret-pass!") + "\r\n", {"535"}, false},
        {"another user", "AUTH PLAIN " + Plain("", "anna", "s3cret-pass") + "\r\n", {"535"}, false},
        {"cancelled", "AUTH LOGIN\r\n*\r\n", {"334", "501"}, false},
        {"not base64", "AUTH PLAIN !!!\r\n", {"501"}, false},
        {"an unknown mechanism", "AUTH CRAM-MD5\r\n", {"504"}, false},
        {"twice", "AUTH PLAIN " + plain + "\r\nAUTH PLAIN " + plain + "\r\n", {"235", "503"}, true},
        {"AUTH= on MAIL", "AUTH PLAIN " + plain + "\r\nMAIL FROM:<a@x.test> AUTH=<>\r\n", {"235", "250"}, true},
    };
    for (const auto &c : cases) {
        Dialogue d(SmtpLimits(), auth);
        EXPECT_NE(d.Send("EHLO c\r\n").find("250-AUTH PLAIN LOGIN\r\n"), std::string::npos) << c.pszCase;
        EXPECT_EQ(Codes(d.Send(c.input)), c.codes) << c.pszCase;
        EXPECT_EQ(d.session.IsAuthenticated(), c.bAuthenticated) << c.pszCase;
    }
    // Before the greeting, and with the login not required.
    Dialogue early(SmtpLimits(), auth);
    EXPECT_EQ(Codes(early.Send("AUTH PLAIN " + plain + "\r\n")), std::vector<std::string>{"503"});
    Dialogue optional(SmtpLimits(), ravelproxy::ClientAuth{{"lena", "s3cret-pass"}, false});
    EXPECT_EQ(Codes(optional.Send("EHLO c\r\nMAIL FROM:<a@x.test>\r\n")), (std::vector<std::string>{"250", "250"}));
    EXPECT_FALSE(optional.session.Message().bAuthenticated);
}

// Fields a client writes under the proxy's own names never reach what is
// kept or relayed, however they are hidden; everything else is kept.
TEST(SmtpSession, TheProxysOwnFieldsAreNotTakenFromTheClient)
{
    struct
    {
        const char *pszCase;
        std::string data;
        std::string kept;
    } cases[] = {
        {"a field", "X-Ravelgate-Note: forged\r\nSubject: s\r\n\r\nb\r\n", "Subject: s\r\n\r\nb\r\n"},
        {"any case, folded", "Subject: s\r\nx-ravelgate-envelope-to: <f@x.test>\r\n <g@x.test>\r\nTo: t@y.test\r\n\r\n",
         "Subject: s\r\nTo: t@y.test\r\n\r\n"},
        {"behind a bare CR", "Subject: a\rX-Ravelgate-Note: forged\r\n\r\nb\r\n", "Subject: a\r\r\nb\r\n"},
        {"behind a bare LF", "Subject: a\nX-Ravelgate-Arrived: never\n\nb\r\n", "Subject: a\n\nb\r\n"},
        {"in the body", "Subject: s\r\n\r\nX-Ravelgate-Note: quoted\r\n",
         "Subject: s\r\n\r\nX-Ravelgate-Note: quoted\r\n"},
        {"a folded first line", " \r\n\tmore\r\nSubject: s\r\n\r\nb\r\n", "Subject: s\r\n\r\nb\r\n"},
        {"a similar name", "X-Ravelgate: mine\r\nX-Ravelgat-Note: x\r\n\r\n",
         "X-Ravelgate: mine\r\nX-Ravelgat-Note: x\r\n\r\n"},
        {"a stuffed dot", "..X-Ravelgate-Note: x\r\n\r\n", ".X-Ravelgate-Note: x\r\n\r\n"},
    };
    for (const auto &c : cases) {
        Dialogue d;
        d.Send("EHLO c\r\nMAIL FROM:<a@x.test>\r\nRCPT TO:<b@y.test>\r\nDATA\r\n");
        d.Send(c.data + ".\r\n");
        ASSERT_TRUE(d.session.HasMessage()) << c.pszCase;
        EXPECT_EQ(d.Data(), c.kept) << c.pszCase;
    }
}

} // namespace

// What the upstream is sent: every line end CR LF, a dot at a line's start
// doubled, and the data ending with a line end before the end line.
TEST(UpstreamData, IsStuffedAndEndsWithALineEnd)
{
    struct
    {
        std::string data;
        std::string sent;
    } cases[] = {
        {"", ""},
        {"a\r\nb\r\n", "a\r\nb\r\n"},
        {".start\r\nmid.dle\r\n..two\r\n", "..start\r\nmid.dle\r\n...two\r\n"},
        {".\r\n", "..\r\n"},
        {"no end", "no end\r\n"},
        {"bare\nLF\rCR\r\n.x", "bare\r\nLF\r\nCR\r\n..x\r\n"},
        // A dot that starts a line after a bare LF or CR: unstuffed, the
        // upstream could read the end of the data there and the rest as
        // commands of its own.
        {"a\n.b\r\n", "a\r\n..b\r\n"},
        {"a\r.b\r\n", "a\r\n..b\r\n"},
        {"a\n.\nMAIL FROM:<x@y.test>\r\n", "a\r\n..\r\nMAIL FROM:<x@y.test>\r\n"},
        {"a\r.\rMAIL FROM:<x@y.test>\r\n", "a\r\n..\r\nMAIL FROM:<x@y.test>\r\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ravelproxy::StuffedData(c.data), c.sent) << c.data;
        // In two chunks split anywhere (a CRLF, a dot's line start across
        // the split), the same bytes go out, then the end line.
        for (size_t nSplit = 0; nSplit <= c.data.size(); ++nSplit) {
            ravelproxy::DotStuffer stuffer;
            std::string out;
            stuffer.Chunk(c.data.data(), nSplit, &out);
            stuffer.Chunk(c.data.data() + nSplit, c.data.size() - nSplit, &out);
            stuffer.Finish(&out);
            EXPECT_EQ(out, c.sent + ".\r\n") << c.data << " split at " << nSplit;
        }
    }
}
