/*
 * Judges one e-mail against a copy of the send history and puts the outcome into words and JSON.
 * ExplainAgainst runs the history's own Judge and keeps its figures in an Explanation; the text
 * functions only read that struct, so they all speak of the same judgement. For a mail item the
 * shared history is copied first, then loaded into a MemoryHistory of its own and judged with the
 * settings read at that moment. The copy must be taken before the verdict call, or the e-mail
 * could meet its own record in it.
 */
#include "suite/explain/verdict_explanation.h"

#include "suite/base/json_writer.h"

#include <cstdio>
#include <cstring>
#include <ctime>

using namespace ravelgate;

namespace ravelexplain {

std::string Ordinal(UINT32 n)
{
    // The last two digits decide first: 11, 12 and 13 keep th, so 111 gives 111th, while 21 gives
    // 21st and 102 gives 102nd.
    const UINT32 nTens = n % 100;
    const char *pszSuffix = "th";
    if (nTens < 11 || nTens > 13) {
        if (n % 10 == 1)
            pszSuffix = "st";
        else if (n % 10 == 2)
            pszSuffix = "nd";
        else if (n % 10 == 3)
            pszSuffix = "rd";
    }
    return std::to_string(n) + pszSuffix;
}

std::string CountText(UINT32 n, const char *pszThing)
{
    return std::to_string(n) + " " + pszThing + (n == 1 ? "" : "s");
}

namespace {

std::string Percent(UINT32 nPart, UINT32 nWhole)
{
    char sz[32];
    // 100.0 makes the product floating point, so large counts cannot overflow; a whole of 0 gives
    // 0.0 % instead of a division by zero.
    std::snprintf(sz, sizeof(sz), "%.1f %%", nWhole ? 100.0 * nPart / nWhole : 0.0);
    return sz;
}

// Fewest like slots that fire the similar-mail test with n stored.
int FewestLike(int n)
{
    // The whole-number division gives the largest count that is not above 60 %, and one more is
    // the first above it: 5 stored give 3 + 1 = 4, since 3 of 5 is exactly 60 % and passes; 4
    // stored give 2 + 1 = 3.
    return 3 * n / 5 + 1;
}

// "at most 4 within 10 s": what the rate test lets through.
std::string RateLimitText(const RateFigures &rate)
{
    // The test needs N - 1 stored e-mails before this one, and the history holds no more than
    // kHistoryCapacity, so a larger N can never be met. The check for 0 also keeps the subtraction
    // below from wrapping around.
    if (rate.nRateCount == 0 || rate.nRateCount > kHistoryCapacity + 1)
        return "N = " + std::to_string(rate.nRateCount) + " never fires";
    if (rate.nRateCount == 1)
        return "N = 1: every e-mail after the first fires";
    return "at most " + std::to_string(rate.nRateCount - 1) + " within " + std::to_string(rate.nRateSeconds) + " s";
}

std::string UtcTimeText(INT32 tUtc)
{
    const time_t t = static_cast<time_t>(tUtc);
    const struct tm *pTm = std::gmtime(&t);
    char sz[40];
    if (!pTm || !std::strftime(sz, sizeof(sz), "%Y-%m-%d %H:%M:%S UTC", pTm))
        return std::to_string(tUtc);
    return sz;
}

// "88022932 s (about 1018 days)": seconds as the test counted them, and
// for a person a rounder figure beside large ones.
std::string SecondsText(UINT32 nSeconds)
{
    // Each unit starts at two of it, so the plural is right, and half a unit is added to round to
    // the nearest: 9000 s gives (9000 + 1800) / 3600 = 3 hours, 7199 s still gives 120 minutes.
    std::string text = std::to_string(nSeconds) + " s";
    if (nSeconds >= 2 * 86400)
        text += " (about " + std::to_string((nSeconds + 43200) / 86400) + " days)";
    else if (nSeconds >= 2 * 3600)
        text += " (about " + std::to_string((nSeconds + 1800) / 3600) + " hours)";
    else if (nSeconds >= 120)
        text += " (about " + std::to_string((nSeconds + 30) / 60) + " minutes)";
    return text;
}

// "within 2 s", "in the same second": how close the compared e-mail was.
std::string WithinText(const Explanation &e)
{
    const RateFigures &rate = e.figures.rate;
    // Tested before nSeconds, because with a send time of 0 on either side the seconds apart say
    // nothing about the real distance.
    if (rate.tCompared == 0 || e.tSent == 0)
        return "with no time apart (a send time of 0 counts as none)";
    if (rate.nSeconds == 0)
        return "in the same second";
    return "within " + std::to_string(rate.nSeconds) + " s";
}

std::string RateLine(const Explanation &e)
{
    const RateFigures &rate = e.figures.rate;
    std::string line = "send rate: ";
    if (!e.settings.bRateCheck)
        return line + "off";
    line += rate.bFired ? "FIRES: " : "not fired: ";
    if (rate.nStored == 0)
        return line + "the history is empty (" + RateLimitText(rate) + ")";
    // The test for N of 2 or more comes first, since N - 1 is unsigned and would wrap for N = 0.
    // With N = 5 and 3 stored the line says that 4 are needed before this one.
    if (rate.nRateCount >= 2 && static_cast<UINT32>(rate.nStored) < rate.nRateCount - 1)
        return line + "only " + CountText(static_cast<UINT32>(rate.nStored), "e-mail") + " in the history, " +
               std::to_string(rate.nRateCount - 1) + " needed before this one (" + RateLimitText(rate) + ")";
    if (rate.nComparedSlot < 0 || rate.nRateCount < 2)
        return line + RateLimitText(rate);
    // The test looks at one e-mail only, the (N-1)th newest in the
    // history's order: that one is named, with its own numbers.
    const UINT32 nBack = rate.nRateCount - 1;
    // For N = 2 the compared e-mail is simply the newest, so the ordinal is left out; N = 5 names
    // the 4th newest.
    line += "the " + (nBack == 1 ? std::string() : Ordinal(nBack) + " ") + "newest e-mail in the history (slot " +
            std::to_string(rate.nComparedSlot) + ", sent " +
            (rate.tCompared ? UtcTimeText(rate.tCompared) : std::string("at time 0")) + ")";
    if (rate.tCompared == 0 || e.tSent == 0)
        line += " and this one are taken as no time apart (a send time of 0 counts as none)";
    else if (rate.nSeconds == 0)
        line += " went in the same second as this one";
    else
        line += " went " + SecondsText(rate.nSeconds) +
                (rate.tCompared <= e.tSent ? " before this one" : " after this one (counted either way)");
    if (e.bSameAsCompared)
        line += "; it has this e-mail's send time, subject and body checksum: most likely this e-mail itself, "
                "judged already";
    if (rate.bFired)
        line += ": this would be the " + Ordinal(rate.nRateCount) + " e-mail " + WithinText(e) + "; the limit is " +
                std::to_string(rate.nRateCount - 1) + " within " + std::to_string(rate.nRateSeconds) + " s";
    else
        line += ", more than the " + std::to_string(rate.nRateSeconds) + " s within which the " +
                Ordinal(rate.nRateCount) + " e-mail stops (" + RateLimitText(rate) + ")";
    return line;
}

std::string PatternLine(const Explanation &e)
{
    const PatternFigures &pattern = e.figures.pattern;
    std::string line = "similar e-mails: ";
    if (!e.settings.bPatternCheck)
        return line + "off";
    line += pattern.bFired ? "FIRES: " : "not fired: ";
    // Returns before the shares are worked out: with nothing stored FewestLike would give 1, a
    // figure with no meaning here.
    if (pattern.nStored == 0)
        return line + "the history is empty";
    line += std::to_string(pattern.nLike) + " of the last " + std::to_string(pattern.nStored) +
            (pattern.nLike == 1 ? " is alike (" : " are alike (") +
            Percent(static_cast<UINT32>(pattern.nLike), static_cast<UINT32>(pattern.nStored)) +
            "; more than 60 % stops, that is " + std::to_string(FewestLike(pattern.nStored)) + "); " +
            std::to_string(pattern.nSameBody) + " by the same body checksum";
    if (pattern.nBestSlot >= 0)
        // Against the threshold too: 100 % of it is the least that is alike.
        line += "; best subject match " + Percent(pattern.nBestEqual, pattern.nBestCompared) + " (" +
                std::to_string(pattern.nBestEqual) + " of " + std::to_string(pattern.nBestCompared) +
                " characters, slot " + std::to_string(pattern.nBestSlot) + "), " +
                Percent(pattern.nBestEqual * 20, pattern.nBestCompared * 17) + " of the 85 % that makes two alike";
    else
        line += "; no subject to compare";
    return line;
}

std::string RecipientLine(const Explanation &e)
{
    std::string line = "recipients: ";
    if (!e.settings.bRecipientCheck)
        return line + "off";
    line += e.figures.bRecipientsFired ? "FIRES: " : "not fired: ";
    return line + CountText(static_cast<UINT32>(e.figures.nRecipients), "recipient") + "; " +
           std::to_string(e.figures.nRecipientLimit) + " or more stops";
}

// A test that did not run because an earlier one fired still has figures.
std::string RanText(bool bOn, INT32 nReason, INT32 nThis)
{
    if (!bOn)
        return "off";
    if (nReason != ReasonNone && nReason != nThis)
        return "after";
    return "ran";
}

} // namespace

Explanation ExplainAgainst(const MemoryHistory &history, const EmailInfo &info, const DetectionSettings &settings)
{
    Explanation e;
    e.settings = settings;
    const HistoryEntry entry = EntryViewOf(info);
    e.tSent = entry.tSent;
    e.dwBodyCrc = entry.dwBodyCrc;
    e.bFired = history.Judge(entry, settings, &e.nReason, &e.figures);
    // An e-mail explained after it was judged meets itself in the history.
    const int nSlot = e.figures.rate.nComparedSlot;
    if (nSlot >= 0 && nSlot < history.Count()) {
        const HistorySlot &slot = history.Slots()[nSlot];
        const UINT32 nLen = ComparableSubjectLength(&slot, static_cast<UINT32>(kHistorySubjectSize));
        // Cut to what a slot can hold beside its terminator, so that a longer subject can still
        // equal its stored, shortened copy.
        const UINT32 nNewLen =
            entry.nSubjectLen < kHistorySubjectSize - 1 ? entry.nSubjectLen : kHistorySubjectSize - 1;
        // Lengths are compared before the bytes, so memcmp reads no further than either text, and
        // two empty subjects match without a pointer being read.
        e.bSameAsCompared = slot.tSent == entry.tSent && slot.dwBodyCrc == entry.dwBodyCrc && nLen == nNewLen &&
                            (nLen == 0 || std::memcmp(slot.szSubject, entry.pszSubject, nLen) == 0);
    }
    return e;
}

const char *ReasonName(INT32 nReason)
{
    switch (nReason) {
    case ReasonSendRate:
        return "send rate";
    case ReasonSimilarMails:
        return "similar e-mails";
    case ReasonTooManyRecipients:
        return "too many recipients";
    default:
        return "none";
    }
}

std::string ReasonLine(const Explanation &e)
{
    const RateFigures &rate = e.figures.rate;
    const PatternFigures &pattern = e.figures.pattern;
    switch (e.nReason) {
    case ReasonSendRate:
        // Below 2 there is no earlier e-mail to count from, so the limit text stands alone instead
        // of an ordinal.
        if (rate.nRateCount < 2)
            return std::string("send rate: ") + RateLimitText(rate);
        return "send rate: the " + Ordinal(rate.nRateCount) + " e-mail " + WithinText(e) + " (" + RateLimitText(rate) +
               ")";
    case ReasonSimilarMails:
        return "similar e-mails: " + std::to_string(pattern.nLike) + " of the last " + std::to_string(pattern.nStored) +
               " alike (more than 60 % stops)";
    case ReasonTooManyRecipients:
        return "too many recipients: " + std::to_string(e.figures.nRecipients) + " (" +
               std::to_string(e.figures.nRecipientLimit) + " or more stops)";
    default:
        return std::string();
    }
}

std::vector<std::string> TestLines(const Explanation &e)
{
    return {RateLine(e), PatternLine(e), RecipientLine(e)};
}

std::string ExplanationJson(const Explanation &e)
{
    const RateFigures &rate = e.figures.rate;
    const PatternFigures &pattern = e.figures.pattern;
    // Numbers and true or false go in bare, and each text goes through JsonQuotedAnsi, which
    // supplies its quotes; adding quotes here would double them.
    std::string json =
        "{\"fired\":" + std::string(e.bFired ? "true" : "false") + ",\"reason\":" + std::to_string(e.nReason) +
        ",\"reason_name\":" + ravelbase::JsonQuotedAnsi(ReasonName(e.nReason)) +
        ",\"reason_line\":" + ravelbase::JsonQuotedAnsi(ReasonLine(e)) + ",\"sent\":" + std::to_string(e.tSent) +
        ",\"body_crc\":" + std::to_string(e.dwBodyCrc) + ",\"tests\":{";
    json += "\"rate\":{\"state\":" +
            ravelbase::JsonQuotedAnsi(RanText(e.settings.bRateCheck != 0, e.nReason, ReasonSendRate)) +
            ",\"fired\":" + (rate.bFired ? "true" : "false") + ",\"stored\":" + std::to_string(rate.nStored) +
            ",\"count\":" + std::to_string(rate.nRateCount) + ",\"seconds\":" + std::to_string(rate.nRateSeconds) +
            ",\"compared_slot\":" + std::to_string(rate.nComparedSlot) +
            ",\"compared_sent\":" + std::to_string(rate.tCompared) +
            ",\"seconds_apart\":" + std::to_string(rate.nSeconds) +
            ",\"text\":" + ravelbase::JsonQuotedAnsi(RateLine(e)) + "},";
    // The needed count is written as 0 for an empty history, because FewestLike(0) would give 1.
    json += "\"similar\":{\"state\":" +
            ravelbase::JsonQuotedAnsi(RanText(e.settings.bPatternCheck != 0, e.nReason, ReasonSimilarMails)) +
            ",\"fired\":" + (pattern.bFired ? "true" : "false") + ",\"stored\":" + std::to_string(pattern.nStored) +
            ",\"alike\":" + std::to_string(pattern.nLike) + ",\"same_body\":" + std::to_string(pattern.nSameBody) +
            ",\"needed\":" + std::to_string(pattern.nStored ? FewestLike(pattern.nStored) : 0) +
            ",\"best_slot\":" + std::to_string(pattern.nBestSlot) +
            ",\"best_equal\":" + std::to_string(pattern.nBestEqual) +
            ",\"best_compared\":" + std::to_string(pattern.nBestCompared) +
            ",\"text\":" + ravelbase::JsonQuotedAnsi(PatternLine(e)) + "},";
    // The three closing braces end recipients, tests and the whole object, so a further test has
    // to be added before this one.
    json += "\"recipients\":{\"state\":" +
            ravelbase::JsonQuotedAnsi(RanText(e.settings.bRecipientCheck != 0, e.nReason, ReasonTooManyRecipients)) +
            ",\"fired\":" + (e.figures.bRecipientsFired ? "true" : "false") +
            ",\"count\":" + std::to_string(e.figures.nRecipients) +
            ",\"limit\":" + std::to_string(e.figures.nRecipientLimit) +
            ",\"text\":" + ravelbase::JsonQuotedAnsi(RecipientLine(e)) + "}}}";
    return json;
}

} // namespace ravelexplain

#include "suite/explain/shared_history_copy.h"

#include <cstdlib>
#include <memory>

namespace ravelexplain {

bool ExplainBeforeVerdict(MailItem *pItem, Explanation *pExplanation)
{
    std::unique_ptr<HistoryImage> image(new HistoryImage());
    // The copy comes first, and its failure ends the call with the explanation unwritten; the
    // image is freed on either path.
    return CopyHistoryBeforeVerdict(image.get()) && ExplainOnCopy(*image, pItem, pExplanation);
}

bool CopyHistoryBeforeVerdict(HistoryImage *pImage)
{
    return CopySharedHistory(pImage, nullptr);
}

bool ExplainOnCopy(const HistoryImage &image, MailItem *pItem, Explanation *pExplanation)
{
    MemoryHistory history;
    history.Load(image);
    DetectionSettings settings;
    // Read here and not with the copy, so in the two-step use a setting changed in between shows
    // in the explanation.
    ReadDetectionSettings(&settings);
    // Made and freed as the verdict call makes and frees it.
    EmailInfo *info = static_cast<EmailInfo *>(std::calloc(1, sizeof(EmailInfo)));
    if (!info)
        return false;
    // The explanation is written only after a successful read, and the info must live until
    // ExplainAgainst is done, since the subject is compared from it.
    const bool bRead = ReadEmailInfo(pItem, info);
    if (bRead)
        *pExplanation = ExplainAgainst(history, *info, settings);
    // Runs after a failed read too, so that whatever the read had already put into the info is
    // released.
    FreeEmailInfo(info);
    return bRead;
}

} // namespace ravelexplain
