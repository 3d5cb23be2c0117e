// The host's e-mail parser under mutated input: the sample e-mails bent by
// a seeded mutation loop, and every parsing routine of the parser on its own,
// each input placed against a guard page. Besides surviving, each routine
// must keep what its interface promises: bounded, terminated texts, views
// inside the data they were cut from, counts that match what was kept.
#include "fuzz_support.h"
#include "common/guarded_buffer.h"
#include "mutator.h"

#include "suite/mail/address_list.h"
#include "suite/mail/ansi_bound.h"
#include "suite/mail/charset.h"
#include "suite/mail/content_type.h"
#include "suite/mail/header_fields.h"
#include "suite/mail/host_mail_item.h"
#include "suite/mail/mail_date.h"
#include "suite/mail/mail_message.h"
#include "suite/mail/mime_body.h"
#include "suite/mail/rfc2047.h"
#include "support/com_ptr.h"
#include "suite/mail/transfer_decoding.h"

#include <ravelgate/ravelgate.h>

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace faultinputs;
using namespace ravelmail;

// Passed to every ParseMailMessage call as the reading time. It is a fixed number and not the
// clock, so a seed gives the same result on each run and CheckMessage can compare tSent with it
// exactly.
constexpr int32_t ReadTime = 1700000000;
// Goes both to the mutator as its limit and to the guarded buffer as its size. The two have to
// stay equal, since each input is placed in that buffer.
constexpr size_t MaxInputBytes = 96 * 1024;

// Fragments of e-mail syntax the mutations splice in.
const std::vector<std::string> &MailTokens()
{
    // Some tokens only work together: the multipart fragments name the boundary b that the "--b"
    // lines use, so a few splices can build a nested message. "Tue, 19 Jan 2038 03:14:08 GMT" is
    // one second past the largest time an int32_t holds, and "-2400" and "+9959" push at the edges
    // of a zone offset.
    static const std::vector<std::string> tokens = {"\r\n",
                                                    "\n",
                                                    "\r\n\r\n",
                                                    "\r\n ",
                                                    "\r\n\t",
                                                    "Subject: ",
                                                    "To: ",
                                                    "Cc: ",
                                                    "Bcc: ",
                                                    "Date: ",
                                                    "Content-Type: ",
                                                    "Content-Transfer-Encoding: ",
                                                    "multipart/mixed; boundary=\"b\"\r\n",
                                                    "multipart/digest; boundary=b",
                                                    "text/plain; charset=utf-8",
                                                    "text/plain; charset=\"shift_jis\"",
                                                    "message/rfc822",
                                                    "\r\n--b\r\n",
                                                    "\r\n--b--\r\n",
                                                    "--",
                                                    "base64",
                                                    "quoted-printable",
                                                    "=\r\n",
                                                    "=C3=A9",
                                                    "=?utf-8?B?",
                                                    "=?iso-8859-1?Q?",
                                                    "=?shift_jis?b?",
                                                    "?=",
                                                    "=?",
                                                    "?Q?",
                                                    "_",
                                                    "<a@b.example>",
                                                    "\"Last, First\" <x@y.example>",
                                                    "group: a@b, c@d;",
                                                    "(comment (nested) \\) )",
                                                    "\\",
                                                    "\"",
                                                    "@relay.example:",
                                                    "[10.0.0.1]",
                                                    "Thu, 1 Jan 1970 00:00:00 +0000",
                                                    "Tue, 19 Jan 2038 03:14:08 GMT",
                                                    "31 Dec 99 23:59 EST",
                                                    "-2400",
                                                    "+9959",
                                                    " Z",
                                                    "charset*=utf-8''",
                                                    ";;;;",
                                                    ",,,,",
                                                    "\x82\xa0",
                                                    "\xef\xbb\xbf"};
    return tokens;
}

// Start texts for the whole-message loop. The two shapes added here are present even when the
// samples folder is empty, so a non-empty result does not show that samples were found; the test
// asserts that separately.
std::vector<std::string> SampleSeeds()
{
    std::vector<std::string> seeds = LoadSampleMails();
    // A few shapes the samples lack.
    seeds.push_back("Subject: =?utf-8?Q?caf=C3=A9?= =?utf-8?B?w6k=?=\r\nTo: a@b.example\r\n\r\nbody\r\n");
    // The first part has a blank line right after its delimiter, so its own header section is
    // empty and the type comes from the digest's default, a nested message. The second part names
    // text/plain and overrides that default.
    seeds.push_back("Content-Type: multipart/digest; boundary=d\r\n\r\n--d\r\n\r\nSubject: inner\r\n\r\n"
                    "inner body\r\n--d\r\nContent-Type: text/plain\r\n\r\nplain part\r\n--d--\r\n");
    return seeds;
}

// ---------------------------------------------------------------------------
// Faults the loops found in the host's parser; each is kept as a regression
// case at the end of this file. An input that shows one is reported as known
// (see RunInputLoop), so the loops keep failing on anything new.

// ---------------------------------------------------------------------------
// Whole messages.

std::string CheckText(const char *pszName, const std::string &text)
{
    if (text.size() > kMaxMailText)
        return std::string(pszName) + " of " + std::to_string(text.size()) + " bytes";
    // The module receives these texts as C strings, so a NUL inside one would silently hide
    // everything behind it.
    if (text.find('\0') != std::string::npos)
        return std::string(pszName) + " holds a NUL byte";
    return std::string();
}

// Accepts CR and LF only as a pair, looking at both neighbours. "a\r\nb" passes, while "\r\r\n"
// fails at 0 and a CR as the last byte fails as well, which catches a text cut between the two
// halves of a line break.
std::string CheckLineBreaks(const std::string &text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))
            return "body has a CR without LF at " + std::to_string(i);
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            return "body has an LF without CR at " + std::to_string(i);
    }
    return std::string();
}

// Counts the entries again from the joined text, the way the module has to, and compares with the
// parser's own count. An empty list gives 0 entries, so nRecipients must be 0 too.
std::string CheckRecipients(const MailMessage &message)
{
    size_t nEntries = 0;
    size_t nStart = 0;
    const std::string &list = message.strRecipients;
    // The bound is <= so that a trailing separator is noticed. "a;b" ends with nStart at 4, past
    // its size of 3, and the loop stops; "a;" leaves nStart at 2, equal to its size, and one more
    // pass reports the empty entry.
    while (!list.empty() && nStart <= list.size()) {
        size_t nEnd = list.find(';', nStart);
        if (nEnd == std::string::npos)
            nEnd = list.size();
        if (nEnd == nStart)
            return "empty entry in the recipient list at " + std::to_string(nStart);
        ++nEntries;
        nStart = nEnd + 1;
    }
    if (nEntries != message.nRecipients)
        return "recipient list of " + std::to_string(nEntries) + " entries counted " +
               std::to_string(message.nRecipients);
    // Fewer kept than found is allowed, because found addresses may be left out of the list; the
    // reverse would mean an invented recipient.
    if (message.nRecipients > message.nAddressesFound)
        return "more recipients kept than found";
    return std::string();
}

// The texts as the module receives them: through the host's mail item into
// a buffer that ends at a guard page, at full size and cut short.
std::string CheckMailItem(const MailMessage &message, XorShift32 &random)
{
    // Static, so the guard page is set up once and not for each of the many inputs. The calls
    // share the memory, which is why each read fills its range afresh before GetText.
    static GuardedBuffer textBuffer(RAVELGATE_MAIL_TEXT_SIZE);
    ravelgate::ComPtr<MailItem> item;
    if (FAILED(CreateHostMailItem(message, item.Receive())) || !item)
        return "no mail item for a parsed message";
    MailItem *pItem = item.Get();
    struct
    {
        LONG nPropertyId;
        const std::string *pText;
    } texts[] = {{MailPropertySubject, &message.strSubject},
                 {MailPropertyBody, &message.strBody},
                 {MailPropertyRecipients, &message.strRecipients}};
    std::string broken;
    for (const auto &t : texts) {
        // Each text is read once at the full size and once at a small random size of at least 1,
        // so that the cutting path also runs on texts that would fit the full buffer.
        const ULONG cbSizes[] = {RAVELGATE_MAIL_TEXT_SIZE, 1 + random.Below(64)};
        for (ULONG cbText : cbSizes) {
            // The start is moved so that the range of cbText bytes ends exactly at the guard page;
            // writing even one byte more than cbText then faults at once.
            char *pszText = reinterpret_cast<char *>(textBuffer.End() - cbText);
            // The filler makes a missing terminator visible. Without it, a zero byte left by an
            // earlier read could pass for one.
            std::memset(pszText, 'Z', cbText);
            const HRESULT hr = pItem->GetText(t.nPropertyId, &pszText, cbText);
            const size_t nLength = strnlen(pszText, cbText);
            // The longest text that leaves room for the terminator: 100 bytes into a 64-byte
            // buffer give 63, and 63 bytes also give 63. The check below accepts one byte less, as
            // when the cut would split a two-byte character, so 62 passes here and 61 does not.
            const size_t nExpected = t.pText->size() < cbText ? t.pText->size() : cbText - 1;
            if (FAILED(hr))
                broken = "GetText " + std::to_string(t.nPropertyId) + " failed";
            else if (nLength == cbText)
                broken = "GetText " + std::to_string(t.nPropertyId) + " left no terminator";
            else if (nLength + 1 < nExpected || nLength > nExpected ||
                     t.pText->compare(0, nLength, pszText, nLength) != 0)
                broken = "GetText " + std::to_string(t.nPropertyId) + " of " + std::to_string(cbText) +
                         " bytes gave another text";
            // Leaves only the loop over the sizes. The remaining properties are still read at full
            // size, and a failure among them replaces the text reported so far.
            if (!broken.empty())
                break;
        }
    }
    LONG tSent = 0;
    if (broken.empty() && (FAILED(pItem->GetTime(&tSent)) || tSent != message.tSent))
        broken = "GetTime differs from the parsed time";
    return broken;
}

std::string CheckMessage(const char *pData, size_t nBytes, XorShift32 &random)
{
    const std::string_view data(pData, nBytes);
    MailMessage message;
    ravelbase::Failure failure;
    // Refusing an input is a valid outcome as long as the failure carries a text. The message's
    // fields are not examined after a refusal.
    if (!ParseMailMessage(data, ReadTime, message, &failure))
        return failure.text.empty() ? "refused without a reason" : std::string();

    // The three checks all run while the list is built, and the first non-empty result in this
    // order is returned. Line breaks are checked for the body alone.
    for (const std::string &broken : {CheckText("subject", message.strSubject), CheckText("body", message.strBody),
                                      CheckLineBreaks(message.strBody)})
        if (!broken.empty())
            return broken;
    // The size and NUL check comes first, so CheckRecipients only counts entries in a text that
    // the module can read to its end.
    std::string recipients = CheckText("recipients", message.strRecipients);
    if (recipients.empty())
        recipients = CheckRecipients(message);
    if (!recipients.empty())
        return recipients;
    // Only a time taken from the Date header may differ from ReadTime. With any other source the
    // parser has to fall back to exactly the time it was given.
    if (message.dateSource != DateSource::Header && message.tSent != ReadTime)
        return "time without a parsed Date is not the reading time";
    return CheckMailItem(message, random);
}

TEST(MailFileInputs, MutatedSamplesKeepThePromisesOfTheParsedMessage)
{
    const std::vector<std::string> samples = LoadSampleMails();
    // Without this the loop would still run on the two built-in shapes of SampleSeeds and pass,
    // although no sample had been copied beside the tests.
    ASSERT_FALSE(samples.empty()) << "no samples beside the tests";
    // The same seed goes to the mutator and to RunInputLoop, which prints it, so the reported
    // number is the one that reproduces the sequence.
    const uint32_t nSeed = LoopSeed(0x5EED0001u);
    Mutator mutator(nSeed, SampleSeeds(), MailTokens(), MaxInputBytes);
    GuardedBuffer buffer(MaxInputBytes);
    RunInputLoop("mail message", nSeed, mutator, buffer, CheckMessage);
}

// ---------------------------------------------------------------------------
// The parser's routines on their own.

bool Inside(std::string_view part, const char *pData, size_t nBytes)
{
    // An empty view passes wherever it points, since a default view has a null pointer. A view
    // that is not empty may end exactly at the end of the data, but not beyond it.
    return part.empty() || (part.data() >= pData && part.data() + part.size() <= pData + nBytes);
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Only two names are asked for, so most fields of a mail are seen without being kept. The views
// are compared with the input's own addresses, which works because the input stays in place during
// the check.
std::string CheckHeaderSection(const char *pData, size_t nBytes, XorShift32 &)
{
    const HeaderSection section = SplitHeaderSection(std::string_view(pData, nBytes), {"Subject", "To"});
    if (!Inside(section.body, pData, nBytes))
        return "body view outside the data";
    if (section.fields.size() > section.nFieldsSeen || section.fields.size() > kMaxHeaderFields)
        return "more fields kept than seen";
    for (const HeaderField &field : section.fields) {
        if (!Inside(field.name, pData, nBytes) || !Inside(field.rawValue, pData, nBytes))
            return "field view outside the data";
        // Asks only that some field of that name is found. With a repeated header the lookup may
        // return another of the duplicates.
        if (FindField(section, field.name) == nullptr)
            return "kept field not found by its name";
        const std::string value = UnfoldValue(field.rawValue);
        if (value.find_first_of("\r\n") != std::string::npos)
            return "unfolded value keeps a line break";
        if (!value.empty() && (IsBlank(value.front()) || IsBlank(value.back())))
            return "unfolded value keeps outer white space";
    }
    return std::string();
}

// Decoding runs on every input, but the result can be predicted only where "=?" does not occur, as
// every encoded word starts with it. For the rest, surviving the call is the test.
std::string CheckEncodedWords(const char *pData, size_t nBytes, XorShift32 &)
{
    const std::string_view value(pData, nBytes);
    const std::string decoded = DecodeHeaderText(value);
    // Without an encoded word the text is raw header text throughout.
    if (value.find("=?") == std::string_view::npos && decoded != RawHeaderTextToAnsi(value))
        return "text without encoded words changed";
    return std::string();
}

std::string CheckAddressList(const char *pData, size_t nBytes, XorShift32 &random)
{
    // Half of the inputs use the real limit and the others a limit from 0 to 3, so that short
    // lists reach the limit too, including the case where nothing may be kept.
    const size_t nMaxKept = random.OneIn(2) ? kMaxKeptAddresses : random.Below(4);
    std::vector<std::string> addresses;
    const size_t nFound = AppendAddresses(std::string_view(pData, nBytes), addresses, nMaxKept);
    // The return value counts what was found, even past the limit: five addresses with a limit of
    // 3 must return 5 and keep 3.
    const size_t nKeep = nFound < nMaxKept ? nFound : nMaxKept;
    if (addresses.size() != nKeep)
        return std::to_string(nFound) + " found, " + std::to_string(addresses.size()) + " kept of at most " +
               std::to_string(nMaxKept);
    for (const std::string &address : addresses)
        if (address.empty())
            return "empty address kept";
    return std::string();
}

bool IsLowerToken(const std::string &text)
{
    if (text.empty())
        return false;
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        // The range test has to come before strchr, which also matches the terminator of its
        // string and would otherwise take a NUL for a listed separator. "text" passes; "Text", "a
        // b" and "a/b" do not.
        if (u <= 32 || u >= 127 || (c >= 'A' && c <= 'Z') || std::strchr("()<>@,;:\\\"/[]?=", c))
            return false;
    }
    return true;
}

std::string CheckContentType(const char *pData, size_t nBytes, XorShift32 &)
{
    const std::string_view value(pData, nBytes);
    ContentType contentType;
    // A refused value promises nothing about contentType, so the check ends there.
    if (!ParseContentType(value, contentType))
        return std::string();
    if (!IsLowerToken(contentType.type) || !IsLowerToken(contentType.subtype))
        return "type or subtype is no lower-case token";
    // Parameter values are left out on purpose of this check: a quoted value may hold capitals,
    // blanks and separators.
    for (const auto &parameter : contentType.parameters)
        if (!IsLowerToken(parameter.first))
            return "parameter name is no lower-case token";
    return std::string();
}

// The canonical form of a UTC time, "Thu, 01 Jan 1970 00:00:00 +0000".
std::string FormatMailDate(int32_t tUtc)
{
    // Starts with Thursday because day 0, 1 January 1970, was one; the index is the day number
    // modulo 7.
    static const char *const kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Rounds down for times before 1970, where plain division would round towards zero. A time of
    // -1 gives day -1 and second 86399, the last second of 31 December 1969. The widening comes
    // before the subtraction, which could overflow 32 bits near the lowest time.
    int64_t nDays = tUtc >= 0 ? tUtc / 86400 : (static_cast<int64_t>(tUtc) - 86399) / 86400;
    const int64_t nSeconds = static_cast<int64_t>(tUtc) - nDays * 86400;
    // Civil date from days since 1970-01-01, proleptic Gregorian.
    const int64_t z = nDays + 719468;
    // An era is 400 years or 146097 days, counted from 1 March of year 0. Starting the year in
    // March puts the leap day last, so month lengths follow one formula. Day 0 gives z = 719468,
    // era 4 and doe 135080.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days passed so far, to leave whole years of 365 days. For doe 135080 that
    // is (135080 - 92 + 3 - 0) / 365 = 369, and the next line leaves doy 306.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months counted from March as 0. With doy 306, mp is 10, d is 306 - 306 + 1 = 1 and m is 1,
    // the first of January.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the year that began the March before, so they need one more:
    // 369 + 1600 + 1 = 1970.
    const int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
    char szDate[64];
    // The remainder is shifted because it is negative before 1970: day -1 gives index 6,
    // Wednesday.
    std::snprintf(szDate, sizeof szDate, "%s, %02u %s %04lld %02lld:%02lld:%02lld +0000", kDays[((nDays % 7) + 7) % 7],
                  d, kMonths[m - 1], static_cast<long long>(y), static_cast<long long>(nSeconds / 3600),
                  static_cast<long long>(nSeconds / 60 % 60), static_cast<long long>(nSeconds % 60));
    return szDate;
}

std::string CheckMailDate(const char *pData, size_t nBytes, XorShift32 &)
{
    int32_t tUtc = 0;
    if (!ParseMailDate(std::string_view(pData, nBytes), tUtc))
        return std::string();
    // Whatever form was read, the time it names reads back the same.
    const std::string canonical = FormatMailDate(tUtc);
    // With EDT four hours behind UTC, "13 Mar 24 16:42 EDT" is written as "Wed, 13 Mar 2024
    // 20:42:00 +0000" and must give the same number again. This shows that the parser agrees with
    // itself; it does not show that the first reading was the right one.
    int32_t tAgain = 0;
    if (!ParseMailDate(canonical, tAgain) || tAgain != tUtc)
        return "time " + std::to_string(tUtc) + " does not read back from " + canonical;
    return std::string();
}

std::string CheckTransferDecoding(const char *pData, size_t nBytes, XorShift32 &)
{
    const std::string_view text(pData, nBytes);
    // Each line end (CRLF, bare LF or bare CR) comes out as CRLF: at most
    // one byte more for each bare one.
    size_t nBareLineEnds = 0;
    // Every LF counts here, including the one in a CRLF, and so does a CR with no LF after it.
    // "a\r\nb\n" gives 2, which makes the sum below an upper limit and not the exact size.
    for (size_t i = 0; i < text.size(); ++i)
        nBareLineEnds += text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
    if (DecodeQuotedPrintable(text).size() > nBytes + nBareLineEnds)
        return "quoted-printable text grew beyond its line breaks";

    // Four base64 characters carry three bytes, so 16 characters give at most 12; skipped
    // characters only lower the result.
    const std::string lenient = DecodeBase64Lenient(text);
    if (lenient.size() > nBytes * 3 / 4)
        return "base64 gave more bytes than its text holds";
    // The strict decoder may refuse what the lenient one accepts. When it does accept, both must
    // give the same bytes.
    std::string strict;
    if (DecodeBase64Strict(text, strict) && strict != lenient)
        return "strict and lenient base64 disagree on a strict text";

    std::string q;
    // Each decoded byte comes from one character or from an escape of three such as "=E9", so the
    // result cannot be longer than its text. A blank cannot occur inside an encoded word, where
    // "_" stands for it.
    if (DecodeQEncoding(text, q)) {
        if (q.size() > nBytes)
            return "Q text grew";
        if (text.find_first_of(" \t") != std::string_view::npos)
            return "Q text with a blank accepted";
    }
    return std::string();
}

// The first line is the boundary, the rest the body.
std::string CheckMultipart(const char *pData, size_t nBytes, XorShift32 &)
{
    const std::string_view data(pData, nBytes);
    const size_t nLineEnd = data.find('\n');
    if (nLineEnd == std::string_view::npos)
        return std::string();
    // The cut is made at the LF alone, so a first line ending in CRLF leaves the CR in the
    // boundary. The seeds end that line with a bare LF for this reason to matter only after
    // mutation.
    const std::string_view boundary = data.substr(0, nLineEnd);
    const std::string_view body = data.substr(nLineEnd + 1);
    const std::vector<std::string_view> parts = SplitMultipart(body, boundary);
    if (parts.size() > kMaxMimeParts)
        return "more parts than the parser keeps";
    for (std::string_view part : parts)
        if (!Inside(part, body.data(), body.size()))
            return "part view outside the body";
    return std::string();
}

std::string CheckAnsiPrefix(const char *pData, size_t nBytes, XorShift32 &random)
{
    const UINT codePages[] = {932, 936, 949, 950, 1252, CP_ACP};
    for (UINT nCodePage : codePages) {
        // Reaches up to two bytes past the input's length, so both sides of nLimit are tried: a
        // limit that cuts the text and one that lies beyond it.
        const size_t nMax = random.Below(static_cast<uint32_t>(nBytes) + 3);
        const size_t nLimit = nBytes < nMax ? nBytes : nMax;
        const size_t nPrefix = AnsiPrefixLength(pData, nBytes, nMax, nCodePage);
        // Never past the limit, and never more than one byte short of it: a
        // character is at most two bytes.
        if (nPrefix > nLimit || nPrefix + 1 < nLimit)
            return "prefix of " + std::to_string(nPrefix) + " for a limit of " + std::to_string(nLimit) +
                   " in code page " + std::to_string(nCodePage);
    }
    return std::string();
}

std::string CheckCharsets(const char *pData, size_t nBytes, XorShift32 &)
{
    const std::string_view bytes(pData, nBytes);
    // An empty input counts as ASCII and must stay empty; a NUL byte counts as ASCII too and must
    // be kept.
    bool bAscii = true;
    for (char c : bytes)
        bAscii = bAscii && static_cast<unsigned char>(c) < 0x80;
    // Code pages whose ASCII bytes are ASCII characters.
    const UINT asciiCompatible[] = {0, 1252, 28591, 65001, 932, 936};
    for (UINT nCodePage : asciiCompatible)
        if (bAscii && ConvertToAnsi(bytes, nCodePage) != bytes)
            return "ASCII text changed from code page " + std::to_string(nCodePage);
    // The 7-bit encodings: ASCII bytes may mean something else there.
    const UINT others[] = {20127, 65000};
    // The results are dropped because no expectation holds for them; in UTF-7, for instance, "+"
    // starts an encoded run. Only a fault or an exception fails here, as with the charset lookup
    // after the loop.
    for (UINT nCodePage : others)
        ConvertToAnsi(bytes, nCodePage);
    CodePageFromCharset(bytes);
    return std::string();
}

std::string CheckNormalizedText(const char *pData, size_t nBytes, XorShift32 &random)
{
    const size_t nMax = random.Below(5000);
    const bool bLineBreaks = random.OneIn(2);
    std::string text(pData, nBytes);
    // Works in place on a copy, as the input itself is read-only. Line breaks are checked after
    // the cut to nMax, so a limit that falls between CR and LF must not leave half a pair.
    NormalizeMailText(text, bLineBreaks, nMax);
    if (text.size() > nMax)
        return "normal form of " + std::to_string(text.size()) + " bytes for " + std::to_string(nMax);
    if (text.find('\0') != std::string::npos)
        return "normal form holds a NUL";
    return bLineBreaks ? CheckLineBreaks(text) : std::string();
}

struct RoutineCase
{
    const char *pszName;
    InputCheck check;
    std::vector<std::string> seeds;
    size_t nMaxInput = 16 * 1024; // the costly conversions get shorter inputs
};

// GoogleTest finds this by argument lookup and uses it to show the parameter; without it, the raw
// bytes of the struct would be printed.
void PrintTo(const RoutineCase &c, std::ostream *os)
{
    *os << c.pszName;
}

const std::vector<RoutineCase> &RoutineCases()
{
    static const std::vector<RoutineCase> cases = {
        {"HeaderSection", CheckHeaderSection, {}},
        {"EncodedWords",
         CheckEncodedWords,
         {"=?utf-8?Q?caf=C3=A9?= =?utf-8?B?w6k=?=", "=?iso-8859-1?q?r=E9sum=E9?= plain",
          "=?shift_jis?B?gqCCog==?=", "raw \xc3\xa9 text", "=?utf-8*en?Q?x?="}},
        {"AddressList",
         CheckAddressList,
         {"\"Okafor, Chidi\" <chidi@example.org>, a@b.example", "team: a@b, c@d;, e@f",
          "<@relay.example,@b.example:user@example.com>", "x (comment \\) more) @ example . org", "\"unclosed <a@b>",
          "[1.2.3.4] <a@[10.0.0.1]>"}},
        {"ContentType",
         CheckContentType,
         {"multipart/alternative; boundary=\"=_alt\"", "text/plain; charset=\"iso-8859-1\" (latin)",
          "text/plain; charset*=utf-8''caf%C3%A9", "(c) text / plain ; a = b ; c=\"d\\\"e\""}},
        {"MailDate",
         CheckMailDate,
         {"Wed, 13 Mar 2024 16:42:07 -0400 (EDT)", "13 Mar 24 16:42 EDT", "Thu, 1 Jan 1970 00:00:00 Z",
          "Tue, 19 Jan 2038 03:14:07 +0000", "Fri, 13 Dec 1901 20:45:52 GMT", "1 Feb 099 10:00:00 A"}},
        {"TransferDecoding",
         CheckTransferDecoding,
         {"caf=E9 au la=\r\nit  \r\n", "SGVsbG8gd29ybGQ=", "w6k=\r\nw6k=", "caf=C3=A9_au_lait", "=\n=4=ZZ"}},
        {"Multipart",
         CheckMultipart,
         {"b\n--b\r\nContent-Type: text/plain\r\n\r\none\r\n--b\r\n\r\ntwo\r\n--b--\r\nepilogue",
          "=_alt\n--=_alt  \n\npart\n--=_alt--"}},
        {"AnsiPrefix", CheckAnsiPrefix, {"\x82\xa0\x82\xa2 abc \x81", "\xb0\xa1\xb0", "plain"}, 2048},
        {"Charsets", CheckCharsets, {"utf-8", "ISO-8859-1", "plain ascii", "\xc3\xa9\xe2\x82\xac", "+AGEA-"}, 512},
        {"NormalizedText", CheckNormalizedText, {std::string("one\rtwo\nthree\r\n\0four\r", 20)}},
    };
    return cases;
}

class ParserRoutineInputs : public testing::TestWithParam<RoutineCase>
{
};

TEST_P(ParserRoutineInputs, KeepTheirPromisesOnMutatedInput)
{
    const RoutineCase &c = GetParam();
    // Every routine also starts from the samples' own header values and bodies.
    std::vector<std::string> seeds = c.seeds;
    // The samples are split by the parser under test itself. The pieces are copied into strings
    // because the views point into the samples, which are gone after the loop.
    for (const std::string &sample : LoadSampleMails()) {
        const HeaderSection section = SplitHeaderSection(sample, {"Subject", "To", "Cc", "Date", "Content-Type"});
        for (const HeaderField &field : section.fields)
            seeds.push_back(std::string(field.rawValue));
        seeds.push_back(std::string(section.body));
    }
    // Each routine its own sequence: the base seed mixed with the name (FNV-1a).
    uint32_t nSeed = LoopSeed(0x5EED0100u) ^ 2166136261u;
    // The name is part of the seed, so renaming a routine gives it another sequence under the same
    // base seed. The multiplication wraps modulo 2^32, as unsigned arithmetic does.
    for (const char *p = c.pszName; *p; ++p)
        nSeed = (nSeed ^ static_cast<unsigned char>(*p)) * 16777619u;
    Mutator mutator(nSeed, seeds, MailTokens(), c.nMaxInput);
    GuardedBuffer buffer(c.nMaxInput);
    RunInputLoop(c.pszName, nSeed, mutator, buffer, c.check);
}

INSTANTIATE_TEST_SUITE_P(Routines, ParserRoutineInputs, testing::ValuesIn(RoutineCases()),
                         [](const testing::TestParamInfo<RoutineCase> &info) {
                             // GoogleTest takes this as the test's suffix, so each pszName has to
                             // be unique and made of letters and digits.
                             return std::string(info.param.pszName);
                         });

// ---------------------------------------------------------------------------
// The faults the loops found, kept as cases of their own.

// A backslash inside a comment quotes the next byte; one at the very end of
// the value once took the cursor past the end, and the next substr threw out
// of ParseMailMessage and out of ravelhost.
TEST(HostParserRegressions, CommentEndingInBackslashIsParsedWithoutException)
{
    // The unclosed comment swallows the rest of the value. In the first two cases that leaves no
    // type or no subtype, so parsing fails; in the third, text/plain is already complete and the
    // value is accepted.
    struct
    {
        const char *pszValue;
        bool bParsed;
    } cases[] = {{"(\\", false}, {"text/(\\", false}, {"text/plain; charset=(\\", true}};
    for (const auto &c : cases) {
        ContentType contentType;
        // Starts as the opposite of the expected result, so a call that throws before the
        // assignment also fails the comparison.
        bool bParsed = !c.bParsed;
        EXPECT_NO_THROW(bParsed = ParseContentType(c.pszValue, contentType)) << c.pszValue;
        EXPECT_EQ(bParsed, c.bParsed) << c.pszValue;
    }
    MailMessage message;
    ravelbase::Failure failure;
    bool bParsed = false;
    // A content type that cannot be parsed must not cost the mail: the message is still accepted
    // and its body kept.
    EXPECT_NO_THROW(bParsed =
                        ParseMailMessage("Subject: s\r\nContent-Type: (\\\r\n\r\nbody", ReadTime, message, &failure));
    EXPECT_TRUE(bParsed) << failure.text;
    EXPECT_EQ(message.strBody, "body");
}

// An address holding a NUL byte would cut the list the module reads at that
// byte (the recipients after it not counted), and one holding ";" would
// split into entries that are no address: such an address is found, not
// kept, and the list holds exactly the addresses counted.
TEST(HostParserRegressions, RecipientListHoldsExactlyTheAddressesCounted)
{
    // The first case needs its length spelled out, since a plain literal would end at the NUL and
    // lose the other recipients. The 57 counts every byte up to the end of "body" and has to
    // follow any change of the text.
    const std::string cases[] = {
        std::string("To: a\0b@example.org, c@example.org, d@example.org\r\n\r\nbody", 57),
        "To: \"x;y\"@example.org, c@example.org\r\n\r\nbody",
        "To: <;>, c@example.org\r\n\r\nbody",
        "To: <a;b@example.org>, c@example.org\r\n\r\nbody",
    };
    XorShift32 random(1);
    for (const std::string &data : cases) {
        MailMessage message;
        ravelbase::Failure failure;
        ASSERT_TRUE(ParseMailMessage(data, ReadTime, message, &failure)) << Printable(data);
        EXPECT_EQ(CheckText("recipients", message.strRecipients), "") << Printable(data);
        EXPECT_EQ(CheckRecipients(message), "") << Printable(data);
        // What the module receives and counts: the text up to its terminator.
        ravelgate::ComPtr<MailItem> item;
        ASSERT_EQ(CreateHostMailItem(message, item.Receive()), S_OK);
        std::vector<char> buffer(RAVELGATE_MAIL_TEXT_SIZE);
        char *pszText = buffer.data();
        ASSERT_EQ(item->GetText(MailPropertyRecipients, &pszText, RAVELGATE_MAIL_TEXT_SIZE), S_OK);
        // The item is released before the text is read, so the count below relies on the caller's
        // buffer alone.
        item.Reset();
        size_t nSeen = 0;
        // Walks the text as a C string and counts the entries that are not empty. "a;b" moves on
        // by 2 and then by 1, and stops at the terminator without stepping over it.
        for (const char *p = pszText; *p;) {
            const size_t nEntry = std::strcspn(p, ";");
            nSeen += nEntry > 0;
            p += nEntry + (p[nEntry] == ';');
        }
        EXPECT_EQ(nSeen, message.nRecipients) << Printable(data);
        // The valid address behind the odd one must still be there; equal counts alone would also
        // hold for an empty list.
        EXPECT_NE(std::string(pszText).find("c@example.org"), std::string::npos) << Printable(data);
    }
}

} // namespace
