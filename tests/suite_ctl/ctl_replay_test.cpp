// replay over the sample mailbox and over bad mailboxes: its counts, its
// sweep and chart, and never a byte of the shared history touched.
#include "ctl_fixture.h"

#include "suite/ctl/replay_sweep.h"

#include <fstream>
#include <sstream>

namespace {

class CtlReplay : public CtlProcess
{
};

// A relative path, so these tests depend on the folder the tool is run in.
const char kSampleMailbox[] = "samples\\mailbox\\lena.mbox";

TEST_F(CtlReplay, StopsTheBurstAndTheNewsletterAndLeavesTheSharedHistoryAlone)
{
    StoreScene({{"Re: your document", 0x12A7A2A0, 1710584054}, {"Lunch", 0x99, 1710584000}});
    const std::string before = RegionBytes();

    const ChildResult result = Ctl(std::string("replay --json ") + kSampleMailbox);
    ASSERT_EQ(0u, result.dwExitCode) << result.err;
    const std::string &json = result.out;
    EXPECT_EQ(before, RegionBytes()) << "replay changed the shared history";
    // 48 e-mails: two weeks of ordinary mail, one newsletter to 15, one
    // undated note, and a burst of 16 look-alikes two seconds apart. With
    // the module's defaults (2 within 3 s, 10 recipients) the burst after
    // its first e-mail and the newsletter are stopped, nothing else.
    // The stops come first, one a line as they are found, the totals last.
    const size_t nTotals = json.find("],\"emails\":");
    ASSERT_NE(std::string::npos, nTotals) << json;
    EXPECT_EQ(48, JsonNumber(json, "emails", nTotals));
    EXPECT_EQ(1, JsonNumber(json, "undated", nTotals));
    EXPECT_EQ(16, JsonNumber(json, "stopped", nTotals));
    EXPECT_EQ(15, JsonNumber(json, "rate", json.find("\"by_test\"")));
    EXPECT_EQ(1, JsonNumber(json, "recipients", json.find("\"by_test\"")));
    EXPECT_EQ(0, JsonNumber(json, "similar", json.find("\"by_test\"")));
    EXPECT_NE(std::string::npos, json.find("\"subject\":\"Spring hike: who is coming?\",\"reason\":3")) << json;
    EXPECT_EQ(std::string::npos, json.find("\"subject\":\"Note without a date\"")) << "the undated note was stopped";
    EXPECT_NE(std::string::npos, json.find("1 e-mail had no date: placed in file order")) << json;

    const ChildResult text = Ctl(std::string("replay ") + kSampleMailbox);
    EXPECT_NE(std::string::npos,
              text.out.find("48 e-mails replayed from samples\\mailbox\\lena.mbox (mbox): 16 stopped (send rate 15, "
                            "similar e-mails 0, too many recipients 1)"))
        << text.out;
    EXPECT_NE(std::string::npos, text.out.find("RE: Your document  -- send rate: the 2nd e-mail within 2 s"))
        << text.out;
}

TEST_F(CtlReplay, SweepTabulatesTheGridAndDrawsIt)
{
    const std::string before = RegionBytes();
    const std::string svg = m_folder + "\\replay.svg";
    // The tool writes this file, not WriteFile, so it is listed by hand; left behind, it would
    // keep TearDown from removing the folder.
    m_files.push_back(svg);
    // The chart's path is quoted because the temporary folder's path may contain spaces.
    const ChildResult result = Ctl(std::string("replay --sweep --json --svg \"") + svg + "\" " + kSampleMailbox);
    ASSERT_EQ(0u, result.dwExitCode) << result.err;
    EXPECT_EQ(before, RegionBytes());
    const std::string &json = result.out;
    // Finds a row of the grid by its group and setting and reads the first "stops" after it. A
    // missing row is reported by name and gives -1, so the comparison fails too.
    auto stopsOf = [&](const std::string &group, const std::string &setting) {
        const size_t nAt = json.find("{\"group\":\"" + group + "\",\"setting\":\"" + setting + "\"");
        EXPECT_NE(std::string::npos, nAt) << group << " " << setting;
        return nAt == std::string::npos ? -1 : JsonNumber(json, "stops", nAt);
    };
    // The row for the stored settings must agree with the 16 stops of a plain replay.
    EXPECT_EQ(16, stopsOf("today", "stored settings"));
    // More than 15 recipients allowed lets the newsletter go.
    EXPECT_EQ(16, stopsOf("max-recipients", "10"));
    // The newsletter has exactly 15 recipients, so its one stop goes and the 15 of the burst
    // remain.
    EXPECT_EQ(15, stopsOf("max-recipients", "15"));
    // The fast pair of replies 25 s apart trips 2 within 30 s.
    EXPECT_EQ(16, stopsOf("rate", "2/20s"));
    // The pair adds one stop to the 16; a window of 20 s is still too short for it.
    EXPECT_EQ(17, stopsOf("rate", "2/30s"));
    // 4 within 10 s lets the first three of the burst through.
    EXPECT_EQ(14, stopsOf("rate", "4/10s"));
    // Switching the pattern test off changes nothing, because no stop in this mailbox came from
    // similar e-mails.
    EXPECT_EQ(16, stopsOf("pattern", "off"));
    EXPECT_NE(std::string::npos, json.find("\"setting\":\"on\",\"today\":true")) << json;

    std::ifstream chart(svg);
    ASSERT_TRUE(chart.good()) << svg;
    std::stringstream content;
    content << chart.rdbuf();
    const std::string drawn = content.str();
    // Position 0 means the file starts with the svg element; the closing tag checked next shows
    // that it was written to its end.
    EXPECT_EQ(0u, drawn.find("<svg ")) << drawn.substr(0, 80);
    EXPECT_NE(std::string::npos, drawn.find("</svg>"));
    EXPECT_NE(std::string::npos, drawn.find("on (today)")) << "today's setting is not marked";
    EXPECT_NE(std::string::npos, drawn.find("varying rate"));
    EXPECT_NE(std::string::npos, drawn.find(">4/10s<"));

    // Without --json the grid is printed as a table, and the same chart file is written again. The
    // numbers in the row are all stops, then rate, similar and recipients.
    const ChildResult table = Ctl(std::string("replay --sweep --svg \"") + svg + "\" " + kSampleMailbox);
    EXPECT_NE(std::string::npos,
              table.out.find("pattern         on                    16      15        0           1  <- today"))
        << table.out;
}

// Which e-mails each setting stops, so that a person can pick a setting
// that stops the burst and none of their own: the newsletter to twelve is
// theirs, the three look-alikes a second apart are the burst.
TEST_F(CtlReplay, SweepNamesTheEmailsEachSettingStops)
{
    const std::string folder = m_folder + "\\sent";
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    m_folders.push_back(folder);
    constexpr INT32 t0 = 1710583000;
    const struct
    {
        const char *pszFile;
        INT32 tSent;
        const char *pszSubject;
        const char *pszBody;
        int nRecipients;
    } mails[] = {
        {"01-lunch.eml", t0, "Lunch", "Thursday?", 1},
        {"02-minutes.eml", t0 + 600, "Minutes", "From the meeting.", 1},
        {"03-newsletter.eml", t0 + 1200, "Club newsletter", "News of the month.", 12},
        {"04-doc-a.eml", t0 + 1800, "Re: your document", "See it.", 1},
        {"05-doc-b.eml", t0 + 1801, "Re: your document", "See it!", 1},
        {"06-doc-c.eml", t0 + 1802, "Re: your document", "See it?", 1},
        {"07-tickets.eml", t0 + 4000, "Tickets", "Booked.", 1},
    };
    for (const auto &mail : mails)
        WriteFile(std::string("sent\\") + mail.pszFile,
                  MailText(mail.tSent, mail.pszSubject, mail.pszBody, mail.nRecipients));
    const std::string svg = m_folder + "\\sweep.svg";
    m_files.push_back(svg);

    const ChildResult result = Ctl("replay --sweep --json --svg \"" + svg + "\" \"" + folder + "\"");
    ASSERT_EQ(0u, result.dwExitCode) << result.err;
    const std::string &json = result.out;
    auto stoppedBy = [&](const std::string &group, const std::string &setting) {
        const size_t nAt = json.find("{\"group\":\"" + group + "\",\"setting\":\"" + setting + "\"");
        EXPECT_NE(std::string::npos, nAt) << group << " " << setting;
        const size_t nList = json.find("\"stopped\":[", nAt);
        if (nAt == std::string::npos || nList == std::string::npos)
            return std::string();
        return json.substr(nList + 10, json.find(']', nList) - nList - 9);
    };
    EXPECT_EQ("[3,5,6]", stoppedBy("today", "stored settings")) << json;
    EXPECT_EQ("[5,6]", stoppedBy("max-recipients", "15")) << json;
    EXPECT_EQ("[3]", stoppedBy("rate", "4/5s")) << json;
    // Each e-mail some setting stops, once, with its file and how many stop it.
    const size_t nMails = json.find("\"stopped_emails\":[");
    ASSERT_NE(std::string::npos, nMails) << json;
    EXPECT_NE(std::string::npos,
              json.find("{\"index\":3,\"file\":\"03-newsletter.eml\",\"sent\":1710584200,\"subject\":\"Club "
                        "newsletter\",\"settings\":47,\"today\":true}",
                        nMails))
        << json;
    EXPECT_NE(std::string::npos, json.find("\"file\":\"06-doc-c.eml\"", nMails)) << json;
    // The burst's first goes under every setting, as the rest of the mail does.
    for (const char *pszGoes : {"01-lunch.eml", "02-minutes.eml", "04-doc-a.eml", "07-tickets.eml"})
        EXPECT_EQ(std::string::npos, json.find(std::string("\"file\":\"") + pszGoes, nMails)) << pszGoes;

    const ChildResult table = Ctl("replay --sweep --svg \"" + svg + "\" \"" + folder + "\"");
    const std::vector<std::string> lines = OutputLines(table.out);
    auto lineOf = [&](const std::string &start) {
        for (const std::string &line : lines)
            if (line.compare(0, start.size(), start) == 0)
                return line;
        return std::string();
    };
    const std::string today = lineOf("today           stored settings");
    EXPECT_EQ(today.size() - 8, today.rfind("#3, #5-6")) << table.out;
    const std::string wide = lineOf("max-recipients  15 ");
    EXPECT_EQ(wide.size() - 4, wide.rfind("#5-6")) << table.out;
    EXPECT_NE(std::string::npos, lineOf("    #3  47*").find("Club newsletter  (03-newsletter.eml)")) << table.out;

    // The chart's grid: one cell per setting and stopped e-mail, filled
    // where that setting stops it.
    std::ifstream chart(svg);
    std::stringstream content;
    content << chart.rdbuf();
    const std::string drawn = content.str();
    auto count = [&](const std::string &text) {
        size_t n = 0;
        for (size_t nAt = drawn.find(text); nAt != std::string::npos; nAt = drawn.find(text, nAt + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(47u, count("<title>#3 stopped</title>"));
    EXPECT_EQ(8u, count("<title>#3 goes</title>"));
    EXPECT_EQ(0u, count("<title>#7 ")) << "a column for an e-mail no setting stops";
    EXPECT_EQ(1u, count(">(03-newsletter.eml)</text>"));
}

TEST(PlaceRuns, GroupsPlacesAndCountsWhatDoesNotFit)
{
    struct Case
    {
        std::vector<uint32_t> places;
        size_t nMaxChars;
        const char *pszText;
    } cases[] = {
        {{}, 60, "none"},
        {{7, 1, 3, 2}, 60, "#1-3, #7"},
        {{5}, 60, "#5"},
        {{1, 3, 5, 7, 9, 11}, 12, "#1, #3, #5, ... and 3 more"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.pszText, ravelctl::PlaceRuns(c.places, c.nMaxChars));
}

TEST_F(CtlReplay, BadMailboxesGetClearErrorsAndNothingIsWritten)
{
    const std::string before = RegionBytes();
    // The second line begins with "From " as a mailbox separator does, but it is ordinary prose
    // and must not make the letter a mailbox.
    const std::string letter = WriteFile("letter.txt", "Dear all,\nFrom now on we meet on Fridays.\n");
    ChildResult result = Ctl("replay \"" + letter + "\"");
    EXPECT_EQ(1u, result.dwExitCode);
    EXPECT_NE(std::string::npos, result.err.find("not a mailbox")) << result.err;

    // The first e-mail is well formed, the second follows a From line with neither sender nor
    // date, and the third has no header field. None has a Date header.
    const std::string broken = WriteFile(
        "broken.mbox", "From a@example.com Thu Mar 21 02:14:30 2024\nSubject: one\n\nfirst\n\nFrom \nSubject: two\n"
                       "\nsecond\n\nFrom a@example.com Thu Mar 21 02:15:30 2024\nnot a header line at all\n");
    result = Ctl("replay --json \"" + broken + "\"");
    // Damage inside a mailbox is reported in the output and the run still succeeds, unlike a file
    // that is no mailbox at all, which ends with 1.
    EXPECT_EQ(0u, result.dwExitCode) << result.err;
    EXPECT_NE(std::string::npos, result.out.find("a broken From line (no sender and date)")) << result.out;
    EXPECT_NE(std::string::npos, result.out.find("e-mail 3: no header fields")) << result.out;
    const size_t nTotals = result.out.find("],\"emails\":");
    // The second e-mail still counts despite its broken From line; only the third is unreadable.
    EXPECT_EQ(2, JsonNumber(result.out, "emails", nTotals));
    EXPECT_EQ(1, JsonNumber(result.out, "unreadable", nTotals));
    EXPECT_EQ(2, JsonNumber(result.out, "undated", nTotals));

    result = Ctl("replay");
    // Exit code 2 stands for a wrong command line, 1 for input that could not be used.
    EXPECT_EQ(2u, result.dwExitCode);
    result = Ctl("replay --frobnicate x.mbox");
    EXPECT_EQ(2u, result.dwExitCode);
    EXPECT_NE(std::string::npos, result.err.find("unknown option --frobnicate")) << result.err;
    // One comparison at the end covers all the runs above, failed ones included.
    EXPECT_EQ(before, RegionBytes());
}

} // namespace
