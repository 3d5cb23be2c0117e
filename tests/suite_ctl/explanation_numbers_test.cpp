// The numbers an explanation gives are the ones the module's tests used:
// the send-rate test compares with one e-mail only, the (N-1)th newest in
// the history's order, which need not be the last one recorded nor the
// nearest in time.
#include <gtest/gtest.h>

#include "suite/explain/verdict_explanation.h"

#include <cstring>
#include <string>
#include <vector>

using namespace ravelgate;

namespace {

constexpr INT32 kSent = 1710987265; // 2024-03-21 02:14:25 UTC

// The order of a vector of these is the order of recording, so the index of a mail is the slot
// number the explanation is expected to name.
struct Past
{
    const char *pszSubject;
    const char *pszBody;
    INT32 tSent;
};

// The entry borrows both texts, so they must outlive whatever reads them through it; here they are
// literals in the test tables. The casts only satisfy the non-const fields. Fields not set below
// stay zero.
HistoryEntry EntryOf(const char *pszSubject, const char *pszBody, INT32 tSent, INT32 nRecipients)
{
    HistoryEntry entry = {};
    entry.pszSubject = const_cast<char *>(pszSubject);
    entry.nSubjectLen = static_cast<UINT32>(std::strlen(pszSubject));
    entry.pszBody = const_cast<char *>(pszBody);
    entry.nBodyLen = static_cast<UINT32>(std::strlen(pszBody));
    // Taken over the same bytes and length as the entry holds, so checksum and body agree as they
    // would for a recorded e-mail.
    entry.dwBodyCrc = SendHistory::BodyChecksum(entry.pszBody, entry.nBodyLen);
    entry.nRecipients = nRecipients;
    entry.tSent = tSent;
    return entry;
}

// Builds a new history for each call, so no case sees another's mails, then has one fixed e-mail
// explained against it. Only the past, the rate limits, the recipients and the time vary.
ravelexplain::Explanation Explain(const std::vector<Past> &past, INT32 nRateCount, INT32 nRateSeconds,
                                  INT32 nRecipients, INT32 tSent = kSent)
{
    MemoryHistory history;
    for (const Past &mail : past)
        history.Append(EntryOf(mail.pszSubject, mail.pszBody, mail.tSent, 1));
    DetectionSettings settings = DefaultDetectionSettings();
    // With the pattern test off, likeness between texts cannot supply the reason, which leaves the
    // rate and recipient tests to decide.
    settings.bPatternCheck = 0;
    settings.nRateCount = nRateCount;
    settings.nRateSeconds = nRateSeconds;
    char szSubject[] = "Quarterly figures";
    char szBody[] = "the numbers";
    EmailInfo info = {};
    info.pszSubject = szSubject;
    // The length leaves out the terminating null: 17 for "Quarterly figures", 11 for the body.
    info.nSubjectLen = sizeof(szSubject) - 1;
    info.pszBody = szBody;
    info.nBodyLen = sizeof(szBody) - 1;
    info.nRecipients = nRecipients;
    info.tSent = tSent;
    return ravelexplain::ExplainAgainst(history, info, settings);
}

// Puts the test lines and the reason into one text, so a case can search for any wording at once.
// The "reason: " prefix keeps the reason line apart from a test line with similar words.
std::string Lines(const ravelexplain::Explanation &e)
{
    std::string all;
    for (const std::string &line : ravelexplain::TestLines(e))
        all += line + "\n";
    return all + "reason: " + ravelexplain::ReasonLine(e) + "\n";
}

TEST(ExplanationNumbers, TheRateTestsOwnComparisonIsNamed)
{
    // In "third of three" N is 3, so the 2nd newest of slots 0 to 2 counts: slot 1, sent 5 s
    // before, which is within 10 s and fires. Slot 2, only 1 s before, must not be the one named.
    // A slot of -1 means the history was too short to compare.
    struct Case
    {
        const char *pszName;
        std::vector<Past> past;
        INT32 nRateCount;
        INT32 nRateSeconds;
        INT32 tSent;
        int nComparedSlot;
        // The distance without its sign: 107049 s after reads the same as before. The rounded
        // forms follow from it: 107049 / 3600 is about 30 hours, 88022932 / 86400 about 1019 days.
        UINT32 nSeconds;
        std::vector<const char *> said;
    } cases[] = {
        // The last recorded e-mail went a second before, but with N = 3 the
        // test compares the one before it.
        {"third of three",
         {{"Lunch", "a", kSent - 100}, {"Minutes", "b", kSent - 5}, {"Tickets", "c", kSent - 1}},
         3,
         10,
         kSent,
         1,
         5,
         {"send rate: FIRES: the 2nd newest e-mail in the history (slot 1, sent 2024-03-21 02:14:20 UTC) went 5 s "
          "before this one: this would be the 3rd e-mail within 5 s; the limit is 2 within 10 s",
          "reason: send rate: the 3rd e-mail within 5 s (at most 2 within 10 s)"}},
        // Recorded last but sent later than this one: the time apart counts
        // either way, and a large one reads as a large one.
        {"later and far",
         {{"Lunch", "a", kSent + 107049}},
         2,
         3,
         kSent,
         0,
         107049,
         {"send rate: not fired: the newest e-mail in the history (slot 0, sent 2024-03-22 07:58:34 UTC) went 107049 s "
          "(about 30 hours) after this one (counted either way), more than the 3 s within which the 2nd e-mail stops "
          "(at most 1 within 3 s)"}},
        {"years before",
         {{"Lunch", "a", kSent - 88022932}},
         2,
         3,
         kSent,
         0,
         88022932,
         {"went 88022932 s (about 1019 days) before this one, more than the 3 s"}},
        // Whole seconds that are equal: less than one apart, not "0 s".
        {"same second",
         {{"Lunch", "a", kSent}},
         2,
         3,
         kSent,
         0,
         0,
         {"went in the same second as this one: this would be the 2nd e-mail in the same second; the limit is 1",
          "reason: send rate: the 2nd e-mail in the same second (at most 1 within 3 s)"}},
        // Explained after it was judged, an e-mail meets itself.
        {"itself",
         {{"Lunch", "a", kSent - 60}, {"Quarterly figures", "the numbers", kSent}},
         2,
         3,
         kSent,
         1,
         0,
         {"most likely this e-mail itself, judged already"}},
        {"too few",
         {{"Lunch", "a", kSent - 1}},
         3,
         10,
         kSent,
         -1,
         0,
         {"send rate: not fired: only 1 e-mail in the history, 2 needed before this one (at most 2 within 10 s)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pszName);
        const ravelexplain::Explanation e = Explain(c.past, c.nRateCount, c.nRateSeconds, 1, c.tSent);
        EXPECT_EQ(c.nComparedSlot, e.figures.rate.nComparedSlot);
        EXPECT_EQ(c.nSeconds, e.figures.rate.nSeconds);
        const std::string all = Lines(e);
        for (const char *pszSaid : c.said)
            EXPECT_NE(std::string::npos, all.find(pszSaid)) << all;
        // Checked for every case, though it is the two with a distance of 0 that could produce the
        // wording.
        EXPECT_EQ(std::string::npos, all.find("within 0 s")) << all;
        // Holds both ways: "same second" is also 0 s apart, but its subject and body differ, so it
        // must not be taken for the e-mail itself.
        EXPECT_EQ(std::string(c.pszName) == "itself", all.find("this e-mail itself") != std::string::npos) << all;
    }
}

// The history is empty in both calls, so the rate test has nothing to compare and the recipient
// line is what differs. The limit of 10 comes from the default settings, which Explain leaves
// alone.
TEST(ExplanationNumbers, OneIsSingular)
{
    const std::string one = Lines(Explain({}, 2, 3, 1));
    EXPECT_NE(std::string::npos, one.find("recipients: not fired: 1 recipient; 10 or more stops")) << one;
    const std::string twelve = Lines(Explain({}, 2, 3, 12));
    EXPECT_NE(std::string::npos, twelve.find("recipients: FIRES: 12 recipients; 10 or more stops")) << twelve;
    EXPECT_EQ("1 recipient", ravelexplain::CountText(1, "recipient"));
    // Zero takes the plural; one alone is singular.
    EXPECT_EQ("0 e-mails", ravelexplain::CountText(0, "e-mail"));
}

} // namespace
