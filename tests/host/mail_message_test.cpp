/*
 * Checks how raw mail bytes become a MailMessage: which MIME part supplies the body and how it is
 * decoded, and where recipients, subject and time come from. Most tests go through MustParse,
 * which hands the bytes to ParseMailMessage with a fixed read time and returns the filled message;
 * tables of cases drive the parameterized suites. Tests of refused or damaged data call
 * ParseMailMessage directly, because they need its result and the failure text. The last two tests
 * cover ParseSubmittedMessage, which takes recipients from an envelope and the time from the
 * arrival. Bounds are checked against kMaxMailText, kMaxMimeDepth and, for double-byte text,
 * AnsiPrefixLength.
 */
#include <gtest/gtest.h>

#include "suite/mail/ansi_bound.h"
#include "ansi_text.h"
#include "suite/mail/mail_message.h"
#include "suite/mail/mime_body.h"

#include <windows.h>

#include <ostream>
#include <string>

using namespace ravelmail;

namespace {

// Handed to the parser as the time of reading. It comes back as tSent when the Date field is
// missing or cannot be parsed, so it must differ from the dates written in the test messages.
constexpr int32_t kReadTime = 1700000000;

// Expects text with bare LF only: a CRLF already in the input would come out as CR CR LF, because
// a CR is added before each LF without looking at what precedes it.
std::string Crlf(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// Uses EXPECT and not ASSERT, since GoogleTest's fatal assertions need a function returning void.
// After a failed parse the caller still gets a message and its own checks run too.
MailMessage MustParse(const std::string &data)
{
    MailMessage message;
    ravelbase::Failure failure;
    EXPECT_TRUE(ParseMailMessage(data, kReadTime, message, &failure)) << failure.text;
    return message;
}

// ---------------------------------------------------------------------------
// Which part becomes the body, and how it is decoded.

struct BodyCase
{
    // Becomes the last part of the GoogleTest name, so it must be unique in the table and made of
    // letters, digits or underscores.
    const char *pszName;
    // A std::string and not a pointer, because one row holds NUL bytes and needs an explicit
    // length.
    std::string message;
    // Kept wide and converted only when compared, so that the table itself does not depend on the
    // ANSI code page of the machine.
    std::wstring expectedBody;
};

// Test names in CTest show the case, not its bytes.
void PrintTo(const BodyCase &c, std::ostream *os)
{
    *os << c.pszName;
}

// Line ends in the expected bodies are CRLF whatever the input used. The line end just before a
// delimiter belongs to the delimiter: "plain text\n--b1--" gives "plain text", while a part that
// runs to the end of the data keeps its last line end. In the base64 row the line breaks, the
// space and the '*' are skipped before decoding. The NUL row needs its length of 17: 10 for
// "Subject: s", 2 line feeds and 5 for the letters and NULs.
const BodyCase kBodyCases[] = {
    {"NoContentTypeIsTextPlain", "Subject: s\n\nHello\nthere\n", L"Hello\r\nthere\r\n"},
    {"BareCrBecomesCrlf", "Subject: s\n\none\rtwo\r\n", L"one\r\ntwo\r\n"},
    {"UnparseableContentTypeIsTextPlain", "Content-Type: garbage\n\nHello", L"Hello"},
    {"HtmlOnlyGivesItsText", "Content-Type: text/html\n\n<p>Hello</p>", L"Hello"},
    {"HtmlTextWithoutMarkupScriptsOrReferences",
     "Content-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
     "<html><head><title>T</title><style>p { color: red }</style></head>\n<body><!-- a <p>comment</p> -->"
     "<p>Caf=C3=A9 &amp; <b>cr&egrave;me</b></p>\n\n<script>if (a<b) x();</script>&#8364;&#x41;&nbsp;  end"
     "</body></html>\n",
     L"Caf\u00e9 & cr\u00e8me \u20acA end"},
    {"HtmlInsideAlternativeWithoutPlain",
     "Content-Type: multipart/alternative; boundary=b1\n\n--b1\nContent-Type: image/png\n\nxx\n"
     "--b1\nContent-Type: text/html\n\n<div>only&nbsp;html</div>\n--b1--\n",
     L"only html"},
    {"QuotedPrintableLatin1",
     "Content-Type: text/plain; charset=\"ISO-8859-1\"\nContent-Transfer-Encoding: quoted-printable\n\n"
     "caf=E9 au la=\nit\n",
     L"caf\u00e9 au lait\r\n"},
    {"Base64Utf8WithBrokenLines",
     "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\n"
     "R3LD\nvMOf\n ZSBh*dXMgS8O2bG4=\n",
     L"Gr\u00fc\u00dfe aus K\u00f6ln"},
    {"Koi8R",
     "Content-Type: text/plain; charset=koi8-r\nContent-Transfer-Encoding: 8bit\n\n"
     "\xF0\xD2\xC9\xD7\xC5\xD4",
     L"\u041f\u0440\u0438\u0432\u0435\u0442"},
    {"Windows1250", "Content-Type: text/plain; charset=windows-1250\n\n\x8A\x9A", L"\u0160\u0161"},
    {"FirstPlainAfterHtml",
     "Content-Type: multipart/alternative; boundary=b1\n\n"
     "preamble\n--b1\nContent-Type: text/html\n\n<b>html</b>\n--b1\nContent-Type: text/plain\n\n"
     "plain text\n--b1--\nepilogue\n",
     L"plain text"},
    {"NestedMultipart",
     "Content-Type: multipart/mixed; boundary=\"outer\"\n\n"
     "--outer\nContent-Type: multipart/alternative; boundary=\"inner\"\n\n"
     "--inner\nContent-Type: text/plain; charset=us-ascii\n\ninner text\n--inner\n"
     "Content-Type: text/html\n\n<p>x</p>\n--inner--\n"
     "--outer\nContent-Type: text/plain\nContent-Disposition: attachment\n\nattachment\n--outer--\n",
     L"inner text"},
    {"PartWithoutHeadersIsTextPlain", "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nno headers here\n--b--\n",
     L"no headers here"},
    {"DigestPartWithoutTypeIsAMessage",
     "Content-Type: multipart/digest; boundary=d\n\n--d\n\nSubject: inner\n\nnot the body\n"
     "--d\nContent-Type: text/plain\n\nthe body\n--d--\n",
     L"the body"},
    {"MissingCloseDelimiterRunsToEnd",
     "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nto the end\n", L"to the end\r\n"},
    {"MissingBoundaryParameterGivesNoBody",
     "Content-Type: multipart/mixed\n\n--b\nContent-Type: text/plain\n\nlost\n--b--\n", L""},
    {"BoundaryNeverSeenGivesNoBody",
     "Content-Type: multipart/mixed; boundary=zz\n\n--b\nContent-Type: text/plain\n\nlost\n", L""},
    {"LongerBoundaryIsNoDelimiter",
     "Content-Type: multipart/mixed; boundary=abc\n\n--abc\nContent-Type: text/plain\n\n"
     "one\n--abcdef\ntwo\n--abc--\n",
     L"one\r\n--abcdef\r\ntwo"},
    {"DelimiterWithTransportPadding",
     "Content-Type: multipart/mixed; boundary=b\n\n--b  \nContent-Type: text/plain\n\npadded\n--b-- \n", L"padded"},
    {"QuotedBoundaryWithSpecials",
     "Content-Type: multipart/mixed;\n boundary=\"----=_Part_0 (x)\"\n\n------=_Part_0 (x)\n"
     "Content-Type: text/plain\n\nspecial\n------=_Part_0 (x)--\n",
     L"special"},
    {"NulBytesDropped", std::string("Subject: s\n\na\0b\0c", 17), L"abc"},
};

class MailBodies : public testing::TestWithParam<BodyCase>
{
};

TEST_P(MailBodies, FirstTextPlainDecoded)
{
    const BodyCase &c = GetParam();
    // The parser delivers the body in the ANSI code page, so the expected text takes the same road
    // before the bytes are compared.
    EXPECT_EQ(AnsiFromWide(c.expectedBody.c_str()), MustParse(c.message).strBody);
}

// The generator replaces the default numeric suffix, giving names such as
// MailMessage/MailBodies.FirstTextPlainDecoded/Koi8R.
INSTANTIATE_TEST_SUITE_P(MailMessage, MailBodies, testing::ValuesIn(kBodyCases),
                         [](const testing::TestParamInfo<BodyCase> &info) { return std::string(info.param.pszName); });

// Multipart nesting n levels deep with the text at the bottom.
std::string NestedMessage(int nLevels)
{
    // Opening lines are collected in head from the outside in. With two levels it declares b0,
    // opens --b0, then declares b1 and opens --b1 inside it.
    std::string head;
    std::string tail;
    for (int i = 0; i < nLevels; ++i) {
        // Numbered boundaries share prefixes, as "b1" and "b10" do, so deep messages also rely on
        // a delimiter line being matched to the whole boundary.
        const std::string boundary = "b" + std::to_string(i);
        head += "Content-Type: multipart/mixed; boundary=" + boundary + "\n\n--" + boundary + "\n";
    }
    // Runs backwards because the innermost multipart must be closed first; closing b0 before b1
    // would end the outer part early.
    for (int i = nLevels - 1; i >= 0; --i)
        tail += "\n--b" + std::to_string(i) + "--\n";
    // The tail starts with a line feed that belongs to the innermost delimiter, so the expected
    // body is "deep text" without a line break. With zero levels this is a plain message.
    return "Subject: deep\n" + head + "Content-Type: text/plain\n\ndeep text" + tail;
}

TEST(MailMessage, NestingUpToTheDepthCapIsSearched)
{
    // Exactly kMaxMimeDepth nested multiparts are still allowed; together with the next test this
    // pins the cap to the level.
    EXPECT_EQ("deep text", MustParse(NestedMessage(kMaxMimeDepth)).strBody);
}

TEST(MailMessage, NestingBeyondTheDepthCapIsNotSearched)
{
    // One level too many is no parse error: MustParse still expects success, and only the body
    // stays empty.
    EXPECT_EQ("", MustParse(NestedMessage(kMaxMimeDepth + 1)).strBody);
    // Far beyond the cap, the depth of the input must not decide how deep the parser goes, and the
    // top-level header fields must still be read.
    const MailMessage deep = MustParse(NestedMessage(20000));
    EXPECT_EQ("deep", deep.strSubject);
    EXPECT_EQ("", deep.strBody);
}

TEST(MailMessage, HeadersWithCrlfAndLfGiveTheSameTexts)
{
    const std::string text = "To: a@example.com\nSubject: folded\n  subject\nDate: 11 Mar 2024 09:15:00 +0000\n\n"
                             "line one\nline two\n";
    const MailMessage lf = MustParse(text);
    const MailMessage crlf = MustParse(Crlf(text));
    // Unfolding removes only the line break and keeps the white space after it, hence the two
    // spaces.
    EXPECT_EQ("folded  subject", lf.strSubject);
    EXPECT_EQ(lf.strSubject, crlf.strSubject);
    EXPECT_EQ(lf.strBody, crlf.strBody);
    EXPECT_EQ("line one\r\nline two\r\n", crlf.strBody);
    EXPECT_EQ(lf.strRecipients, crlf.strRecipients);
}

// Mail tools write CRLF, bare LF and bare CR line ends: each is a line end,
// in the header section, between MIME parts and in quoted-printable text.
TEST(MailMessage, EveryKindOfLineEndGivesTheSameTexts)
{
    const std::string text = "To: a@example.com,\n b@example.com\nSubject: folded\n  subject\n"
                             "Date: 11 Mar 2024 09:15:00 +0000\n"
                             "Content-Type: multipart/alternative; boundary=b1\n\n"
                             "--b1\nContent-Type: text/html\n\n<p>html</p>\n"
                             "--b1\nContent-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n\n"
                             "line one, soft=\n broken\nline two\n--b1--\n";
    // The same text is rebuilt with each line end in turn, so a difference between the runs can
    // come only from the line ends.
    struct
    {
        const char *pszName;
        const char *pszLineEnd;
    } cases[] = {{"LF", "\n"}, {"CRLF", "\r\n"}, {"CR", "\r"}};
    for (const auto &c : cases) {
        std::string data;
        // Replaces the LF itself instead of adding to it, which Crlf could not do for the CR-only
        // case.
        for (char ch : text)
            data += ch == '\n' ? std::string(c.pszLineEnd) : std::string(1, ch);
        const MailMessage message = MustParse(data);
        EXPECT_EQ("folded  subject", message.strSubject) << c.pszName;
        EXPECT_EQ("a@example.com;b@example.com", message.strRecipients) << c.pszName;
        EXPECT_EQ(2u, message.nRecipients) << c.pszName;
        EXPECT_EQ(DateSource::Header, message.dateSource) << c.pszName;
        // 11 March 2024 09:15:00 UTC in seconds since 1970.
        EXPECT_EQ(1710148500, message.tSent) << c.pszName;
        // The '=' at the end of a line and the line end after it vanish together, so "soft=", line
        // end, " broken" joins to "soft broken". A parser that knew only LF here would leave the
        // '=' in the CR case.
        EXPECT_EQ("line one, soft broken\r\nline two", message.strBody) << c.pszName;
    }
}

TEST(MailMessage, HeaderSectionStartingWithAContinuationIsRefusedClearly)
{
    MailMessage message;
    ravelbase::Failure failure;
    // The first line has nothing to continue. The To field after it is well formed, yet the whole
    // message is refused and no recipient is reported.
    EXPECT_FALSE(ParseMailMessage(" Subject: hidden\nTo: a@example.com\n\nbody", kReadTime, message, &failure));
    EXPECT_NE(std::string::npos, failure.text.find("starts with a continuation line")) << failure.text;
    EXPECT_EQ("", message.strRecipients);
}

// ---------------------------------------------------------------------------
// Recipients, subject and date from the header.

TEST(MailMessage, RecipientsFromToCcAndBccInThatOrder)
{
    // The fields stand in the wrong order on purpose, and To appears twice: the result must be
    // sorted by kind of field, with both To fields first. The quoted comma in "Doe, Jane" must not
    // split an address, the comment "(work)" is dropped, and the group "club" yields its two
    // members. From and Reply-To add nothing.
    const MailMessage message =
        MustParse(Crlf("Bcc: hidden@example.net\n"
                       "Cc: \"Doe, Jane\" <jane@example.org>, club: x@example.com, y@example.com;\n"
                       "To: Ann <ann@example.com>,\n"
                       "\tBob (work) <bob@example.com>\n"
                       "From: sender@example.com\n"
                       "Reply-To: not-a-recipient@example.com\n"
                       "To: second-to@example.com\n"
                       "\n"));
    EXPECT_EQ("ann@example.com;bob@example.com;second-to@example.com;jane@example.org;"
              "x@example.com;y@example.com;hidden@example.net",
              message.strRecipients);
    EXPECT_EQ(7u, message.nRecipients);
    EXPECT_EQ(7u, message.nAddressesFound);
}

TEST(MailMessage, SubjectDecodedFromFoldedEncodedWords)
{
    // The two-byte UTF-8 form of the o-umlaut is cut between the words: the first ends with 0xC3
    // and the second starts with 0xB6. The bytes of neighbouring words must therefore be joined
    // before the charset conversion, and the folding space between them dropped.
    const MailMessage message = MustParse(Crlf("Subject: =?UTF-8?B?R3LDvMOfZSBhdXMgS8M=?=\n"
                                               " =?UTF-8?B?tmxu?=\n\n"));
    EXPECT_EQ(AnsiFromWide(L"Gr\u00fc\u00dfe aus K\u00f6ln"), message.strSubject);
}

TEST(MailMessage, FirstSubjectCounts)
{
    EXPECT_EQ("first", MustParse("Subject: first\nsubject: second\n\n").strSubject);
}

struct DateSourceCase
{
    const char *pszName;
    const char *pszMessage;
    // Checked beside the time, since a time alone does not tell a parsed header from a fallback.
    DateSource source;
    int32_t tExpected;
};

void PrintTo(const DateSourceCase &c, std::ostream *os)
{
    *os << c.pszName;
}

// 09:15 at +0100 is 08:15 UTC, so 1710144900 is 3600 less than the same clock time at +0000. A
// Date field without a value counts as unparseable, not as missing; both fall back to the read
// time.
const DateSourceCase kDateSources[] = {
    {"FromHeader", "Date: Mon, 11 Mar 2024 09:15:00 +0100\n\n", DateSource::Header, 1710144900},
    {"FoldedHeader", "Date: Mon, 11 Mar 2024\n 09:15:00 +0100\n\n", DateSource::Header, 1710144900},
    {"Missing", "Subject: no date\n\n", DateSource::MissingHeader, kReadTime},
    {"Unparseable", "Date: the day before yesterday\n\n", DateSource::UnparseableHeader, kReadTime},
    {"Empty", "Date:\n\n", DateSource::UnparseableHeader, kReadTime},
};

class MailDateSources : public testing::TestWithParam<DateSourceCase>
{
};

TEST_P(MailDateSources, SayWhereTheTimeCameFrom)
{
    const MailMessage message = MustParse(GetParam().pszMessage);
    EXPECT_EQ(GetParam().source, message.dateSource);
    EXPECT_EQ(GetParam().tExpected, message.tSent);
}

INSTANTIATE_TEST_SUITE_P(MailMessage, MailDateSources, testing::ValuesIn(kDateSources),
                         [](const testing::TestParamInfo<DateSourceCase> &info) {
                             return std::string(info.param.pszName);
                         });

// ---------------------------------------------------------------------------
// Bounds.

TEST(MailMessage, TextsBoundedTo4095Bytes)
{
    // Both inputs are longer than the bound, so subject and body are each cut, and neither takes
    // room from the other.
    const MailMessage message = MustParse("Subject: " + std::string(10000, 's') + "\n\n" + std::string(10000, 'b'));
    EXPECT_EQ(std::string(kMaxMailText, 's'), message.strSubject);
    EXPECT_EQ(std::string(kMaxMailText, 'b'), message.strBody);
}

TEST(MailMessage, BoundNeverSplitsALineBreak)
{
    // The break would straddle the bound: its CR is not kept alone.
    const MailMessage message = MustParse("Subject: s\n\n" + std::string(kMaxMailText - 1, 'b') + "\nmore");
    // The 4094 letters leave one byte free, but the LF becomes CR LF and needs two. The body
    // therefore ends at 4094 and not at 4095.
    EXPECT_EQ(std::string(kMaxMailText - 1, 'b'), message.strBody);
}

TEST(MailMessage, LongBase64BodyBoundedAfterDecoding)
{
    std::string encoded;
    // Decoded, this is 5000 * 3 = 15000 bytes, well over the bound. Cutting the encoded text at
    // 4095 bytes instead would leave 819 groups of five characters, only 2457 decoded bytes, and
    // fail the size check.
    for (int i = 0; i < 5000; ++i)
        encoded += "QUJD\n"; // "ABC"
    const MailMessage message = MustParse("Content-Transfer-Encoding: base64\n\n" + encoded);
    ASSERT_EQ(kMaxMailText, message.strBody.size());
    EXPECT_EQ("ABCABC", message.strBody.substr(0, 6));
}

TEST(MailMessage, RecipientsKeepWholeAddressesOnly)
{
    std::string to = "To: ";
    // Counting from 1000 keeps the number at four digits, so all addresses are 20 bytes long and
    // the sums below hold.
    for (int i = 0; i < 400; ++i)
        to += (i ? ", " : "") + std::string("user") + std::to_string(1000 + i) + "@example.com";
    const MailMessage message = MustParse(to + "\n\n");
    ASSERT_LE(message.strRecipients.size(), kMaxMailText);
    // 21 bytes per address with its separator: 195 fit in 4095 bytes.
    EXPECT_EQ(195u, message.nRecipients);
    // Addresses that no longer fit are still counted, so a caller can tell that the list was
    // shortened.
    EXPECT_EQ(400u, message.nAddressesFound);
    // The last address has no separator after it: 195 * 21 - 1 = 4094 bytes fit, while 196
    // addresses would need 4115.
    EXPECT_EQ(195u * 21 - 1, message.strRecipients.size());
    // Index 194 is the 195th address, so the list ends with a complete one.
    EXPECT_EQ("user1194@example.com", message.strRecipients.substr(message.strRecipients.size() - 20));
}

TEST(MailMessage, OverlongAddressSkippedOthersKept)
{
    // Longer than the whole bound, so it could not fit even into an empty list. It must be passed
    // over without ending the list, or the address after it would be lost.
    const std::string huge = std::string(5000, 'x') + "@example.com";
    const MailMessage message = MustParse("To: a@example.com, " + huge + ", b@example.com\n\n");
    EXPECT_EQ("a@example.com;b@example.com", message.strRecipients);
    EXPECT_EQ(2u, message.nRecipients);
}

TEST(MailMessage, HugeHeaderSectionStillParses)
{
    std::string data;
    // Puts more than a megabyte of fields before the Subject, so a limit on the size or number of
    // header fields would show up as an empty subject.
    for (int i = 0; i < 20000; ++i)
        data += "X-Filler-" + std::to_string(i) + ": " + std::string(40, 'f') + "\n";
    data += "Subject: after the filler\n\nbody";
    const MailMessage message = MustParse(data);
    // Fields nobody reads do not push out the ones that matter.
    EXPECT_EQ("after the filler", message.strSubject);
    EXPECT_EQ("body", message.strBody);
}

TEST(MailMessage, HostileHeadersStayLinear)
{
    // Each "=?" starts a word that never ends; a search for its end from
    // every one of them would not finish within the test's time-out.
    std::string starts;
    // Repeats six bytes up to 4 MB, which makes roughly 700,000 word starts.
    while (starts.size() < 4 * 1024 * 1024)
        starts += "=?a?q?";
    std::string to;
    for (int i = 0; i < 200000; ++i)
        to += "a@example.com,";
    const MailMessage message = MustParse("Subject: " + starts + "\nTo: " + to + "\n\n");
    // Words that never end are not decoded; their raw characters stay in the subject, cut at the
    // bound.
    EXPECT_EQ(starts.substr(0, kMaxMailText), message.strSubject);
    EXPECT_EQ(200000u, message.nAddressesFound);
    // 292 * 14 - 1 = 4087 bytes fit; one more address would make 4101.
    EXPECT_EQ(292u, message.nRecipients); // 14 bytes each with the separator
}

// ---------------------------------------------------------------------------
// What is no message at all, and what is a damaged one.

struct BadFileCase
{
    const char *pszName;
    // Holds its own length, because the binary row contains NUL bytes that would end a plain C
    // string.
    std::string data;
    const char *pszSaid; // the reason's own words, from the check that refuses it
};

void PrintTo(const BadFileCase &c, std::ostream *os)
{
    *os << c.pszName;
}

const char *const NoFields = "no header fields";
// Matched as a part of the failure text, so a change to the parser's wording must be made here
// too.
const char *const Folded = "starts with a continuation line";

// A row passes only when the expected check refuses it, not just any check. "OnlyABody" starts
// with the blank line that ends the header section, which leaves that section empty. The binary
// row gives its length of 16 so that the bytes after the first NUL are kept.
const BadFileCase kNoMessages[] = {
    {"Empty", "", "empty file"},
    {"OnlyABody", "\r\nHello, no headers here\r\n", NoFields},
    {"PlainProse", "Dear friend,\nthis is a letter and no e-mail.\n", NoFields},
    {"BinaryBytes", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), NoFields},
    {"ColonWithoutName", ": value\n\nbody", NoFields},
    {"StartsWithTabContinuation", "\tcontinuation first\nSubject: s\n\nbody", Folded},
    {"StartsWithSpaceContinuation", " Subject: s\r\nTo: a@example.com\r\n\r\nbody", Folded},
    {"StartsWithContinuationCrOnly", " x\rSubject: s\rTo: a@example.com\r\rbody", Folded},
};

class NotMessages : public testing::TestWithParam<BadFileCase>
{
};

TEST_P(NotMessages, AreRefusedWithAReason)
{
    MailMessage message;
    // Planted so that the last check can show that a refusal also clears what the caller's message
    // held before.
    message.strSubject = "stale";
    ravelbase::Failure failure;
    EXPECT_FALSE(ParseMailMessage(GetParam().data, kReadTime, message, &failure));
    EXPECT_NE(std::string::npos, failure.text.find(GetParam().pszSaid)) << failure.text;
    EXPECT_EQ("", message.strSubject);
}

INSTANTIATE_TEST_SUITE_P(MailMessage, NotMessages, testing::ValuesIn(kNoMessages),
                         [](const testing::TestParamInfo<BadFileCase> &info) {
                             return std::string(info.param.pszName);
                         });

TEST(MailMessage, DamagedMessagesStillParse)
{
    // Rows 0, 2 and 5 are looked up by index below, so new rows belong at the end.
    const char *const kDamaged[] = {
        "From sender@example.com Mon Mar 11 09:15:00 2024\nSubject: mbox\n\nbody",
        "Subject: no blank line and no body",
        "Subject: s\n  \n\tcontinued\njunk line without colon\nTo: a@example.com\n\nbody",
        "Content-Type: multipart/mixed; boundary=\"unclosed\n\n--unclosed\n\ntext",
        "Content-Type: text/plain; charset=\"\n\nbody",
        "Content-Type: text/plain; charset=x-no-such-charset\n\nbody \xE9",
        "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: multipart/mixed; boundary=b\n\n--b\n--b--",
        "Content-Transfer-Encoding: base64\n\n====",
        "Content-Transfer-Encoding: quoted-printable\n\n=",
        "Subject: =?utf-8?b?\n\n",
    };
    for (const char *pszData : kDamaged) {
        MailMessage message;
        ravelbase::Failure failure;
        EXPECT_TRUE(ParseMailMessage(pszData, kReadTime, message, &failure)) << pszData;
        // Damage must not get round the bound either; for most rows this and the successful parse
        // are all that is asked.
        EXPECT_LE(message.strBody.size(), kMaxMailText);
    }
    // The mbox line in front is no header field and is passed over, not taken as a reason to
    // refuse.
    EXPECT_EQ("mbox", MustParse(kDamaged[0]).strSubject);
    // A line of spaces alone continues the Subject and does not end the header section, and the
    // junk line is skipped. Were either taken as the end, the To field would be read as body.
    EXPECT_EQ("a@example.com", MustParse(kDamaged[2]).strRecipients);
    // With an unknown charset the byte 0xE9 passes through unchanged.
    EXPECT_EQ("body \xE9", MustParse(kDamaged[5]).strBody);
}

// ---------------------------------------------------------------------------
// Double-byte characters at the bound.

TEST(AnsiBound, NeverSplitsADoubleByteCharacter)
{
    // Finding lead bytes needs the code page's own tables, so the test is skipped where Windows
    // does not have them.
    if (!IsValidCodePage(932))
        GTEST_SKIP() << "code page 932 not installed";
    // Shift_JIS: "a", then double-byte characters 0x82 0xA0.
    std::string text = "a";
    // Makes 21 bytes in all. The single "a" in front puts character boundaries at odd offsets.
    for (int i = 0; i < 10; ++i)
        text += "\x82\xA0";
    // An even bound falls inside a character and drops back by one: 2 gives 1 and 4 gives 3. Odd
    // bounds up to 21 are kept as they are, 0 gives 0, and a bound beyond the text gives its
    // length.
    struct
    {
        size_t nMax;
        size_t nExpected;
    } const kBounds[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 5}, {21, 21}, {100, 21}};
    for (const auto &bound : kBounds)
        EXPECT_EQ(bound.nExpected, AnsiPrefixLength(text.data(), text.size(), bound.nMax, 932))
            << "bound " << bound.nMax;
    // A lead byte without its trail byte at the end is one character.
    EXPECT_EQ(2u, AnsiPrefixLength("a\x82", 2, 2, 932));
    // Single-byte code pages cut anywhere.
    EXPECT_EQ(4u, AnsiPrefixLength("\x82\xA0\x82\xA0\x82", 5, 4, 1252));
}

} // namespace

// Submitted mail is judged by its envelope and its arrival: the recipients
// it will really reach, Bcc included, and the time it came, not its Date.
TEST(MailMessage, SubmittedMailTakesTheEnvelopesRecipientsAndTheArrival)
{
    const std::string data = Crlf("To: shown@example.org\nBcc: ignored@example.org\n"
                                  "Date: Mon, 1 Jan 2001 00:00:00 +0000\nSubject: Hello\n\nbody\n");
    // The last address contains ';', which is the separator in strRecipients; kept, it would read
    // as two recipients. The two hidden addresses appear in no header field, and the Bcc field's
    // address is not in the envelope.
    const std::vector<std::string> envelope = {"shown@example.org", "hidden1@example.net", "hidden2@example.net",
                                               std::string("bad;address@example.net")};
    MailMessage message;
    ParseSubmittedMessage(data, envelope, 1700000000, message);
    EXPECT_EQ(message.strRecipients, "shown@example.org;hidden1@example.net;hidden2@example.net");
    EXPECT_EQ(message.nRecipients, 3u);
    EXPECT_EQ(message.nAddressesFound, 4u) << "the one that cannot be carried is counted, not kept";
    // The Date field of 2001 parses well but is still not used.
    EXPECT_EQ(message.tSent, 1700000000);
    EXPECT_EQ(message.dateSource, DateSource::Arrival);
    EXPECT_EQ(message.strSubject, "Hello");
    EXPECT_EQ(message.strBody, "body\r\n");
}

// Data a file reader refuses is still read as a receiver reads it, so the
// submitted message is judged with what it holds: its envelope, its arrival
// and what text there is.
TEST(MailMessage, SubmittedMailIsReadWhateverItsDataHolds)
{
    // A first line of white space, or a continuation with text, is passed over and the Subject
    // after it still counts. An empty first line ends the header section at once, so "Subject:
    // Worm" becomes body text. Data without a header field is body from its first byte.
    const struct
    {
        const char *pszCase;
        std::string data;
        const char *pszSubject;
        const char *pszBody;
    } kCases[] = {
        {"a folded first line", " \r\nSubject: Worm\r\n\r\nrun me\r\n", "Worm", "run me\r\n"},
        {"a continuation with text first", "\t x\r\nSubject: Worm\r\n\r\nrun me\r\n", "Worm", "run me\r\n"},
        {"the blank line first", "\r\nSubject: Worm\r\n\r\nrun me\r\n", "", "Subject: Worm\r\n\r\nrun me\r\n"},
        {"empty data", "", "", ""},
        {"no header field", "no header at all\r\nrun me\r\n", "", "no header at all\r\nrun me\r\n"},
    };
    // The same address twelve times: repeats are counted, not merged, so nRecipients must be 12
    // even for empty data.
    const std::vector<std::string> envelope(12, "bcc@example.net");
    for (const auto &c : kCases) {
        MailMessage message;
        // Must be gone afterwards, also in the rows that expect an empty subject.
        message.strSubject = "left over";
        ParseSubmittedMessage(c.data, envelope, 1700000000, message);
        EXPECT_EQ(message.strSubject, c.pszSubject) << c.pszCase;
        EXPECT_EQ(message.strBody, c.pszBody) << c.pszCase;
        EXPECT_EQ(message.nRecipients, 12u) << c.pszCase;
        EXPECT_EQ(message.tSent, 1700000000) << c.pszCase;
        // A file of the same data is still no message to the file reader.
        ravelbase::Failure failure;
        // A separate message, so that the refusal cannot touch the one just checked. The read time
        // of 1 has no effect on the outcome, since the data is refused.
        MailMessage read;
        EXPECT_FALSE(ParseMailMessage(c.data, 1, read, &failure)) << c.pszCase;
    }
}
