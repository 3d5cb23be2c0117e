/*
 * Turns verdicts, error codes, times and message fields into the text printed for one e-mail.
 * FormatResultLine builds the main line from VerdictWord, PrintableText and FormatUtcTime;
 * HandlingNote gives a separate remark and words its errors through ErrorText. Nothing here keeps
 * state, so the functions can be called in any order.
 */
#include "suite/host/host_report.h"

#include <cstdio>

#include "suite/base/failure.h"

namespace ravelhost {

const char *VerdictWord(LONG nVerdict)
{
    switch (nVerdict) {
    case VerdictNone:
        return "no verdict";
    case VerdictAllow:
        return "allow";
    case VerdictStop:
        return "stop";
    case VerdictReported:
        return "reported";
    default:
        return "unknown";
    }
}

std::string ErrorText(HRESULT hr)
{
    char szCode[16];
    std::snprintf(szCode, sizeof szCode, "0x%08lX", static_cast<unsigned long>(hr));
    std::string text = szCode;
    const std::string message = ravelbase::SystemMessage(static_cast<unsigned long>(hr));
    if (!message.empty())
        text += ": " + PrintableText(message);
    return text;
}

// JudgeFile appends the result when it is not empty, and a note also lets it add the reason to an
// e-mail that was allowed. An empty result leaves the verdict to stand by itself.
std::string HandlingNote(const ravelmail::VerdictReport &report)
{
    switch (report.nHandling) {
    case VerdictHandlingNotAsked: {
        std::string note = "nobody could be asked: no alert could be shown (" + ErrorText(report.hrAlert);
        if (report.hrAlert == HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE))
            note += "; is there a display?";
        // The module's documented behaviour, said where it applies.
        return note + "); the module lets a flagged e-mail go when it cannot ask";
    }
    case VerdictHandlingAnswered:
        if (report.nAnswer == AlertDetails)
            return "the details asked for could not be shown (" + ErrorText(report.hrAlert) +
                   "); the module lets the e-mail go";
        if (report.nAnswer != AlertStop && report.nAnswer != AlertAllow)
            return "the alert ended without an answer; the module lets the e-mail go";
        return std::string();
    default:
        return std::string();
    }
}

std::string FormatUtcTime(int32_t tUtc)
{
    // Civil date from days since 1970 (proleptic Gregorian).
    int64_t nSeconds = tUtc;
    // Rounds down, not toward zero, so that times before 1970 land on the right day: -1 gives day
    // -1 and second 86399, which prints as 1969-12-31 23:59:59.
    int64_t nDays = nSeconds >= 0 ? nSeconds / 86400 : (nSeconds - 86399) / 86400;
    const int64_t nSecondOfDay = nSeconds - nDays * 86400;
    // Counts from 1 March of year 0, which puts the leap day at the end of each counted year. For
    // tUtc 0 this gives day 719468: era 4, day of era 135080, year of era 369, day of year 306,
    // month index 10, hence 1 January 1970.
    nDays += 719468;
    const int64_t nEra = (nDays >= 0 ? nDays : nDays - 146096) / 146097;
    const int64_t nDayOfEra = nDays - nEra * 146097;
    const int64_t nYearOfEra = (nDayOfEra - nDayOfEra / 1460 + nDayOfEra / 36524 - nDayOfEra / 146096) / 365;
    const int64_t nDayOfYear = nDayOfEra - (365 * nYearOfEra + nYearOfEra / 4 - nYearOfEra / 100);
    const int64_t nMonthIndex = (5 * nDayOfYear + 2) / 153;
    const int nDay = static_cast<int>(nDayOfYear - (153 * nMonthIndex + 2) / 5 + 1);
    const int nMonth = static_cast<int>(nMonthIndex < 10 ? nMonthIndex + 3 : nMonthIndex - 9);
    const int64_t nYear = nYearOfEra + nEra * 400 + (nMonth <= 2 ? 1 : 0);

    char szText[64];
    std::snprintf(szText, sizeof(szText), "%04d-%02d-%02d %02d:%02d:%02d UTC", static_cast<int>(nYear), nMonth, nDay,
                  static_cast<int>(nSecondOfDay / 3600), static_cast<int>(nSecondOfDay / 60 % 60),
                  static_cast<int>(nSecondOfDay % 60));
    return szText;
}

std::string PrintableText(std::string_view text)
{
    std::string out(text);
    // The cast matters where char is signed: without it bytes from 0x80 up would count as below
    // 0x20, and non-ASCII text would turn into question marks.
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return out;
}

std::string FormatResultLine(std::string_view file, LONG nVerdict, const ravelmail::MailMessage &message)
{
    std::string line(file);
    line += ": ";
    line += VerdictWord(nVerdict);
    line += " (" + std::to_string(nVerdict) + ")";
    line += " | recipients: " + PrintableText(message.strRecipients);
    if (message.nAddressesFound > message.nRecipients)
        line += " (" + std::to_string(message.nAddressesFound - message.nRecipients) + " more did not fit)";
    // JudgeFile searches the finished line for this label, the subject and the " | sent: " after
    // it, so the wording must stay the same in both places.
    line += " | subject: " + PrintableText(message.strSubject);
    line += " | sent: " + FormatUtcTime(message.tSent);
    switch (message.dateSource) {
    case ravelmail::DateSource::Header:
        line += " (Date header)";
        break;
    case ravelmail::DateSource::MissingHeader:
        line += " (time of reading: no Date header)";
        break;
    case ravelmail::DateSource::UnparseableHeader:
        line += " (time of reading: Date header not understood)";
        break;
    case ravelmail::DateSource::Arrival:
        line += " (time of arrival)";
        break;
    }
    return line;
}

} // namespace ravelhost
