/*
 * Judges one e-mail against a copy of the history and puts the outcome into words and JSON.
 * ExplainAgainst fills an Explanation with the settings, the figures and the first test that
 * fired; the line and JSON builders take their numbers from that one structure. A host either
 * calls ExplainBeforeVerdict, or takes the copy before its verdict call and runs ExplainOnCopy on
 * it afterwards. The copy must come first, because the verdict call may change the shared history.
 */
#include "verdict_explanation.h"

#include "json_text.h"

#include <cstdio>

using namespace ravelgate;

namespace ravelexplain {

namespace {

} // namespace

// The last two digits are looked at first, because 11, 12 and 13 take "th" although they end in 1,
// 2 and 3: 112 gives "112th", while 22 gives "22nd" and 101 gives "101st".
std::string Ordinal(UINT32 n)
{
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

namespace {

// A whole of 0 gives "0.0 %" instead of a division by zero. The factor 100.0 makes the sum a
// floating-point one, so a large part cannot overflow: 3 of 7 gives "42.9 %".
std::string Percent(UINT32 nPart, UINT32 nWhole)
{
    char sz[32];
    std::snprintf(sz, sizeof(sz), "%.1f %%", nWhole ? 100.0 * nPart / nWhole : 0.0);
    return sz;
}

// Fewest like slots that fire the similar-mail test with n stored.
int FewestLike(int n)
{
    // The smallest whole number above 60 % of n. For 5 stored it is 4, since 3 would be exactly 60
    // %; for 7 it is 21 / 5 + 1 = 5.
    return 3 * n / 5 + 1;
}

// "at most 4 within 10 s": what the rate test lets through.
std::string RateLimitText(const RateFigures &rate)
{
    // N counts the e-mail being judged as well as the stored ones, so with a full history it can
    // reach the capacity plus one and no more.
    if (rate.nRateCount == 0 || rate.nRateCount > kHistoryCapacity + 1)
        return "N = " + std::to_string(rate.nRateCount) + " never fires";
    if (rate.nRateCount == 1)
        return "N = 1: every e-mail after the first fires";
    return "at most " + std::to_string(rate.nRateCount - 1) + " within " + std::to_string(rate.nRateSeconds) + " s";
}

// The cases go from the least known to the most: test off, history empty, too few stored, nothing
// compared, and last the measured time. Each returns early, so the final sentence is built only
// when a slot was compared and N is at least 2.
std::string RateLine(const Explanation &e)
{
    const RateFigures &rate = e.figures.rate;
    std::string line = "send rate: ";
    if (!e.settings.bRateCheck)
        return line + "off";
    line += rate.bFired ? "FIRES: " : "not fired: ";
    if (rate.nStored == 0)
        return line + "the history is empty (" + RateLimitText(rate) + ")";
    // N is checked to be 2 or more before the subtraction, because N - 1 is unsigned and would
    // wrap for 0. With N = 5 and 2 stored, the line says that 4 are needed before this one.
    if (rate.nRateCount >= 2 && static_cast<UINT32>(rate.nStored) < rate.nRateCount - 1)
        return line + "only " + std::to_string(rate.nStored) + " e-mails in the history, " +
               std::to_string(rate.nRateCount - 1) + " needed before this one (" + RateLimitText(rate) + ")";
    if (rate.nComparedSlot < 0 || rate.nRateCount < 2)
        return line + RateLimitText(rate);
    line += "this would be the " + Ordinal(rate.nRateCount) + " e-mail within " + std::to_string(rate.nSeconds) +
            " s; the limit is " + std::to_string(rate.nRateCount - 1) + " within " + std::to_string(rate.nRateSeconds) +
            " s";
    if (rate.tCompared == 0 || e.tSent == 0)
        line += " (a send time of 0 counts as no time apart)";
    return line;
}

// Gives the share of alike e-mails beside the number that would stop. With 4 alike of 5 stored it
// reads 80.0 %, and "that is 4" names the fewest that exceed 60 %.
std::string PatternLine(const Explanation &e)
{
    const PatternFigures &pattern = e.figures.pattern;
    std::string line = "similar e-mails: ";
    if (!e.settings.bPatternCheck)
        return line + "off";
    line += pattern.bFired ? "FIRES: " : "not fired: ";
    if (pattern.nStored == 0)
        return line + "the history is empty";
    line += std::to_string(pattern.nLike) + " of the last " + std::to_string(pattern.nStored) + " are alike (" +
            Percent(static_cast<UINT32>(pattern.nLike), static_cast<UINT32>(pattern.nStored)) +
            "; more than 60 % stops, that is " + std::to_string(FewestLike(pattern.nStored)) + "); " +
            std::to_string(pattern.nSameBody) + " by the same body checksum";
    // A negative slot means that no subject was compared. The second percentage divides by 85 %,
    // which is 17/20, hence equal * 20 over compared * 17: 17 of 20 characters give 340 / 340 =
    // 100.0 %, and 18 of 20 give 360 / 340 = 105.9 %.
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

// The limit itself already stops here, unlike the 60 % of the similar-mail test, which has to be
// exceeded.
std::string RecipientLine(const Explanation &e)
{
    std::string line = "recipients: ";
    if (!e.settings.bRecipientCheck)
        return line + "off";
    line += e.figures.bRecipientsFired ? "FIRES: " : "not fired: ";
    return line + std::to_string(e.figures.nRecipients) + " recipients; " + std::to_string(e.figures.nRecipientLimit) +
           " or more stops";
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

// The settings are kept in the result because the text builders ask them which tests were on. Send
// time and checksum are copied out as plain numbers, so they stay valid after ExplainOnCopy has
// freed the e-mail.
Explanation ExplainAgainst(const MemoryHistory &history, const EmailInfo &info, const DetectionSettings &settings)
{
    Explanation e;
    e.settings = settings;
    const HistoryEntry entry = EntryViewOf(info);
    e.tSent = entry.tSent;
    e.dwBodyCrc = entry.dwBodyCrc;
    e.bFired = history.Judge(entry, settings, &e.nReason, &e.figures);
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

// Unlike TestLines, this speaks only of the test in nReason, and it gives an empty string when
// there is none.
std::string ReasonLine(const Explanation &e)
{
    const RateFigures &rate = e.figures.rate;
    const PatternFigures &pattern = e.figures.pattern;
    switch (e.nReason) {
    case ReasonSendRate:
        // With N below 2 there is no earlier e-mail to measure the time from, so only the limit is
        // told.
        if (rate.nRateCount < 2)
            return std::string("send rate: ") + RateLimitText(rate);
        return "send rate: the " + Ordinal(rate.nRateCount) + " e-mail within " + std::to_string(rate.nSeconds) +
               " s (" + RateLimitText(rate) + ")";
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

// The order is part of the result: rate, similar e-mails, recipients.
std::vector<std::string> TestLines(const Explanation &e)
{
    return {RateLine(e), PatternLine(e), RecipientLine(e)};
}

// Builds the object by hand, so commas and braces must be kept in step with the fields. Texts pass
// through JsonString, which also escapes quotes within them; numbers and true or false go in bare.
// The figures are written for a test that is off too, and its state then says "off".
std::string ExplanationJson(const Explanation &e)
{
    const RateFigures &rate = e.figures.rate;
    const PatternFigures &pattern = e.figures.pattern;
    std::string json =
        "{\"fired\":" + std::string(e.bFired ? "true" : "false") + ",\"reason\":" + std::to_string(e.nReason) +
        ",\"reason_name\":" + JsonString(ReasonName(e.nReason)) + ",\"reason_line\":" + JsonString(ReasonLine(e)) +
        ",\"sent\":" + std::to_string(e.tSent) + ",\"body_crc\":" + std::to_string(e.dwBodyCrc) + ",\"tests\":{";
    json += "\"rate\":{\"state\":" + JsonString(RanText(e.settings.bRateCheck != 0, e.nReason, ReasonSendRate)) +
            ",\"fired\":" + (rate.bFired ? "true" : "false") + ",\"stored\":" + std::to_string(rate.nStored) +
            ",\"count\":" + std::to_string(rate.nRateCount) + ",\"seconds\":" + std::to_string(rate.nRateSeconds) +
            ",\"compared_slot\":" + std::to_string(rate.nComparedSlot) +
            ",\"compared_sent\":" + std::to_string(rate.tCompared) +
            ",\"seconds_apart\":" + std::to_string(rate.nSeconds) + ",\"text\":" + JsonString(RateLine(e)) + "},";
    // The number needed is given as 0 for an empty history, where FewestLike(0) would say 1.
    json +=
        "\"similar\":{\"state\":" + JsonString(RanText(e.settings.bPatternCheck != 0, e.nReason, ReasonSimilarMails)) +
        ",\"fired\":" + (pattern.bFired ? "true" : "false") + ",\"stored\":" + std::to_string(pattern.nStored) +
        ",\"alike\":" + std::to_string(pattern.nLike) + ",\"same_body\":" + std::to_string(pattern.nSameBody) +
        ",\"needed\":" + std::to_string(pattern.nStored ? FewestLike(pattern.nStored) : 0) +
        ",\"best_slot\":" + std::to_string(pattern.nBestSlot) +
        ",\"best_equal\":" + std::to_string(pattern.nBestEqual) +
        ",\"best_compared\":" + std::to_string(pattern.nBestCompared) + ",\"text\":" + JsonString(PatternLine(e)) +
        "},";
    // The three closing braces end the recipients, the tests and the whole object.
    json += "\"recipients\":{\"state\":" +
            JsonString(RanText(e.settings.bRecipientCheck != 0, e.nReason, ReasonTooManyRecipients)) +
            ",\"fired\":" + (e.figures.bRecipientsFired ? "true" : "false") +
            ",\"count\":" + std::to_string(e.figures.nRecipients) +
            ",\"limit\":" + std::to_string(e.figures.nRecipientLimit) + ",\"text\":" + JsonString(RecipientLine(e)) +
            "}}}";
    return json;
}

} // namespace ravelexplain

#include "shared_history_copy.h"

#include <cstdlib>
#include <memory>

namespace ravelexplain {

// The image lives on the heap for the length of this call. When the copy fails, the second half is
// not run and *pExplanation stays as it was.
bool ExplainBeforeVerdict(MailItem *pItem, Explanation *pExplanation)
{
    std::unique_ptr<HistoryImage> image(new HistoryImage());
    return CopyHistoryBeforeVerdict(image.get()) && ExplainOnCopy(*image, pItem, pExplanation);
}

// The reason for a failure is dropped; a caller that wants to show it has to use
// CopySharedHistory.
bool CopyHistoryBeforeVerdict(HistoryImage *pImage)
{
    std::string strError;
    return CopySharedHistory(pImage, strError);
}

// The settings are read now and not when the copy was taken, so a change between the two steps
// shows in the explanation.
bool ExplainOnCopy(const HistoryImage &image, MailItem *pItem, Explanation *pExplanation)
{
    MemoryHistory history;
    history.Load(image);
    DetectionSettings settings;
    ReadDetectionSettings(&settings);
    // Made and freed as the verdict call makes and frees it.
    EmailInfo *info = static_cast<EmailInfo *>(std::calloc(1, sizeof(EmailInfo)));
    if (!info)
        return false;
    // The structure starts zeroed and is freed on both outcomes, so a read that fails halfway does
    // not leave it behind. The explanation has to be worked out before the free, since it reads
    // from the structure.
    const bool bRead = ReadEmailInfo(pItem, info);
    if (bRead)
        *pExplanation = ExplainAgainst(history, *info, settings);
    FreeEmailInfo(info);
    return bRead;
}

} // namespace ravelexplain
