#include <gtest/gtest.h>

#include "ansi_text.h"
#include "suite/mail/charset.h"
#include "suite/host/host_report.h"

#include <ostream>
#include <string>

using namespace ravelhost;
using namespace ravelmail;

namespace {

TEST(HostReport, VerdictWords)
{
    // Numbers outside 0 to 3, negative ones included, share the word "unknown".
    const struct
    {
        LONG nVerdict;
        const char *pszWord;
    } kWords[] = {{0, "no verdict"}, {1, "allow"}, {2, "stop"}, {3, "reported"}, {4, "unknown"}, {-1, "unknown"}};
    for (const auto &word : kWords)
        EXPECT_STREQ(word.pszWord, VerdictWord(word.nVerdict)) << word.nVerdict;
}

TEST(HostReport, LineNamesFileVerdictRecipientsSubjectAndTimeSource)
{
    MailMessage message;
    message.strRecipients = "a@example.com;b@example.org";
    message.nRecipients = 2;
    message.nAddressesFound = 2;
    message.strSubject = "Hello";
    message.tSent = 1710148500;
    message.dateSource = DateSource::Header;
    EXPECT_EQ("m.eml: reported (3) | recipients: a@example.com;b@example.org | subject: Hello | "
              "sent: 2024-03-11 09:15:00 UTC (Date header)",
              FormatResultLine("m.eml", 3, message));

    message.dateSource = DateSource::MissingHeader;
    EXPECT_NE(std::string::npos, FormatResultLine("m.eml", 1, message).find("(time of reading: no Date header)"));
    message.dateSource = DateSource::UnparseableHeader;
    EXPECT_NE(std::string::npos,
              FormatResultLine("m.eml", 1, message).find("(time of reading: Date header not understood)"));

    // nRecipients is still 2 from above, so 5 found less 2 kept gives the "3 more".
    message.nAddressesFound = 5;
    EXPECT_NE(std::string::npos, FormatResultLine("m.eml", 1, message).find("b@example.org (3 more did not fit) |"));
}

TEST(HostReport, ControlCharactersCannotReachTheTerminal)
{
    MailMessage message;
    // Each control byte turns into one '?', so CR LF gives two; the printable rest of an escape
    // sequence, such as "[2J", stays.
    message.strSubject = "\x1b[2J\x1b]0;owned\x07 next\r\nline\x7f";
    const std::string line = FormatResultLine("m.eml", 1, message);
    // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
    // below 0x20.
    for (char c : line)
        EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << static_cast<int>(c);
    EXPECT_NE(std::string::npos, line.find("subject: ?[2J?]0;owned? next??line? |"));
}

// The words beside a verdict that nobody answered; none beside one that
// was answered or needed no answer.
TEST(HostReport, HandlingNotes)
{
    const HRESULT hrNoWindow = HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
    struct
    {
        const char *pszCase;
        LONG nHandling;
        LONG nAnswer;
        HRESULT hrAlert;
        std::string sStart; // empty: no note
        std::string sAlso;
    } cases[] = {
        {"no display", VerdictHandlingNotAsked, 0, hrNoWindow,
         "nobody could be asked: no alert could be shown (0x80070578", "; is there a display?); the module lets"},
        {"no component", VerdictHandlingNotAsked, 0, REGDB_E_CLASSNOTREG,
         "nobody could be asked: no alert could be shown (0x80040154", "); the module lets a flagged e-mail go"},
        {"details failed", VerdictHandlingAnswered, AlertDetails, E_ACCESSDENIED,
         "the details asked for could not be shown (0x80070005", "the module lets the e-mail go"},
        {"closed unanswered", VerdictHandlingAnswered, AlertNoAnswer, S_OK, "the alert ended without an answer", ""},
        {"stopped", VerdictHandlingAnswered, AlertStop, S_OK, "", ""},
        {"allowed", VerdictHandlingAnswered, AlertAllow, S_OK, "", ""},
        {"automatic", VerdictHandlingAutomatic, 0, S_OK, "", ""},
        {"not flagged", VerdictHandlingNotFlagged, 0, S_OK, "", ""},
    };
    for (const auto &c : cases) {
        ravelmail::VerdictReport report;
        report.nHandling = c.nHandling;
        report.nAnswer = c.nAnswer;
        report.hrAlert = c.hrAlert;
        const std::string note = ravelhost::HandlingNote(report);
        if (c.sStart.empty()) {
            EXPECT_EQ(note, "") << c.pszCase;
            continue;
        }
        EXPECT_EQ(note.compare(0, c.sStart.size(), c.sStart), 0) << c.pszCase << ": " << note;
        EXPECT_NE(note.find(c.sAlso), std::string::npos) << c.pszCase << ": " << note;
        EXPECT_EQ(note.find_first_of("\r\n"), std::string::npos)
            << c.pszCase << ": the system's text kept its line end";
    }
}

TEST(HostReport, UtcTimes)
{
    // The rows include both ends of the signed 32-bit range and a leap day in 2000, a century year
    // that is a leap year because 400 divides it. The lowest value is written as a subtraction
    // because 2147483648 does not fit a 32-bit int.
    const struct
    {
        int32_t tUtc;
        const char *pszText;
    } kTimes[] = {{0, "1970-01-01 00:00:00 UTC"},
                  {951782400, "2000-02-29 00:00:00 UTC"},
                  {2147483647, "2038-01-19 03:14:07 UTC"},
                  {-1, "1969-12-31 23:59:59 UTC"},
                  {-2147483647 - 1, "1901-12-13 20:45:52 UTC"}};
    for (const auto &time : kTimes)
        EXPECT_EQ(time.pszText, FormatUtcTime(time.tUtc)) << time.tUtc;
}

struct CharsetCase
{
    const char *pszName;
    const char *pszCharset;
    // 0 means that the name leads to no code page.
    UINT nCodePage;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CharsetCase.
void PrintTo(const CharsetCase &c, std::ostream *os)
{
    *os << c.pszName;
}

const CharsetCase kCharsets[] = {
    {"Utf8", "UTF-8", 65001},
    {"Utf8WithoutDash", "utf8", 65001},
    {"Utf8WithLanguage", "utf-8*en", 65001},
    {"UsAsciiPadded", " us-ascii ", 20127},
    {"Latin1", "ISO-8859-1", 28591},
    {"Latin1Alias", "latin1", 28591},
    {"Latin2", "iso-8859-2", 28592},
    {"Latin9", "ISO-8859-15", 28605},
    {"Windows1251", "windows-1251", 1251},
    {"Cp866", "cp866", 866},
    {"Koi8R", "KOI8-R", 20866},
    {"ShiftJis", "Shift_JIS", 932},
    {"Gbk", "GBK", 936},
    {"Big5", "big5", 950},
    {"WindowsNumberNotListed", "windows-874", 874},
    {"Unknown", "x-no-such-charset", 0},
    {"Empty", "", 0},
    {"NoSuchWindowsCodePage", "windows-99999", 0},
    {"NotANumber", "cp12a", 0},
};

class Charsets : public testing::TestWithParam<CharsetCase>
{
};

TEST_P(Charsets, MapToCodePages)
{
    const CharsetCase &c = GetParam();
    if (c.nCodePage != 0 && !IsValidCodePage(c.nCodePage))
        GTEST_SKIP() << "code page " << c.nCodePage << " not installed";
    EXPECT_EQ(c.nCodePage, CodePageFromCharset(c.pszCharset)) << c.pszCharset;
}

INSTANTIATE_TEST_SUITE_P(Charset, Charsets, testing::ValuesIn(kCharsets),
                         [](const testing::TestParamInfo<CharsetCase> &info) {
                             // GoogleTest requires these names to be unique and made of letters,
                             // digits or underscores.
                             return std::string(info.param.pszName);
                         });

// 0xE9 opens a three-byte UTF-8 sequence, but a space follows, so it becomes '?'; 0xC3 0xA9 after
// it still decodes.
TEST(Charset, InvalidSequencesOfAKnownCharsetBecomeReplacements)
{
    // One stray byte costs one character, not the whole text.
    EXPECT_EQ("caf? " + AnsiFromWide(L"\u00e9"), ConvertToAnsi("caf\xE9 \xC3\xA9", 65001));
}

TEST(Charset, UnknownCharsetKeepsTheBytes)
{
    // Code page 0, the result for an unknown name, passes the bytes through unconverted.
    EXPECT_EQ("caf\xE9", ConvertToAnsi("caf\xE9", 0));
}

} // namespace
