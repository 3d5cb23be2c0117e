#include "suite/mail/mail_date.h"

#include "suite/mail/text_util.h"

#include <string>

namespace ravelmail {
namespace {

// Comments become white space: "(PST)" carries nothing a parser may use.
std::string StripComments(std::string_view text)
{
    // Comments may nest, so a depth is counted: "(a (b) c)" becomes one space. Inside a comment a
    // backslash hides the next character, so "\)" does not close it, and an unclosed comment
    // removes the rest of the text.
    std::string out;
    int nDepth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (nDepth > 0) {
            if (c == '\\')
                ++i;
            else if (c == '(')
                ++nDepth;
            else if (c == ')')
                --nDepth;
        } else if (c == '(') {
            nDepth = 1;
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// A reading position over text it does not own; the string must outlive the cursor. The reading
// methods skip leading blanks themselves, so callers need not handle white space between tokens.
class DateCursor
{
public:
    explicit DateCursor(std::string_view text) : m_text(text) {}

    void SkipBlanks()
    {
        while (m_nPos < m_text.size() && IsWhiteSpace(m_text[m_nPos]))
            ++m_nPos;
    }
    bool AtEnd()
    {
        SkipBlanks();
        return m_nPos >= m_text.size();
    }
    bool Take(char c)
    {
        SkipBlanks();
        if (m_nPos < m_text.size() && m_text[m_nPos] == c) {
            ++m_nPos;
            return true;
        }
        return false;
    }
    // '\0' stands for the end of the text.
    char Peek()
    {
        SkipBlanks();
        return m_nPos < m_text.size() ? m_text[m_nPos] : '\0';
    }
    // Up to nMaxDigits digits; the number of digits read goes to nDigits.
    bool Number(size_t nMaxDigits, int &nValue, size_t &nDigits)
    {
        SkipBlanks();
        nValue = 0;
        nDigits = 0;
        while (m_nPos < m_text.size() && m_text[m_nPos] >= '0' && m_text[m_nPos] <= '9') {
            // One digit too many fails the whole read instead of leaving the rest for the next
            // token: with a limit of 2, "123" is refused. The callers' limits of 2 and 4 also keep
            // nValue from overflowing.
            if (nDigits == nMaxDigits)
                return false;
            nValue = nValue * 10 + (m_text[m_nPos] - '0');
            ++nDigits;
            ++m_nPos;
        }
        return nDigits > 0;
    }
    std::string_view Word()
    {
        SkipBlanks();
        const size_t nStart = m_nPos;
        while (m_nPos < m_text.size() &&
               ((m_text[m_nPos] >= 'A' && m_text[m_nPos] <= 'Z') || (m_text[m_nPos] >= 'a' && m_text[m_nPos] <= 'z')))
            ++m_nPos;
        return m_text.substr(nStart, m_nPos - nStart);
    }

private:
    std::string_view m_text;
    size_t m_nPos = 0;
};

// Returns the zero-based index of the name, or -1 when it is not in the table.
int IndexOfName(std::string_view word, const char *const *names, int nNames)
{
    for (int i = 0; i < nNames; ++i)
        if (EqualsNoCase(word, names[i]))
            return i;
    return -1;
}

bool IsLeapYear(int64_t nYear)
{
    return (nYear % 4 == 0 && nYear % 100 != 0) || nYear % 400 == 0;
}

// nMonth must be 1 to 12, as it indexes the table unchecked; ParseMailDate rejects an unknown
// month before it calls this.
int DaysInMonth(int64_t nYear, int nMonth)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return nMonth == 2 && IsLeapYear(nYear) ? 29 : kDays[nMonth - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t nYear, int nMonth, int nDay)
{
    // January and February count as the end of the previous year, so the leap day falls on the
    // year's last day and shifts no other month.
    nYear -= nMonth <= 2;
    const int64_t nEra = (nYear >= 0 ? nYear : nYear - 399) / 400;
    const int64_t nYearOfEra = nYear - nEra * 400;
    // Days since 1 March: the month term gives 0 for March, 31 for April and 306 for January.
    const int64_t nDayOfYear = (153 * (nMonth + (nMonth > 2 ? -3 : 9)) + 2) / 5 + nDay - 1;
    const int64_t nDayOfEra = nYearOfEra * 365 + nYearOfEra / 4 - nYearOfEra / 100 + nDayOfYear;
    // 400 years have 146097 days, and 719468 moves day zero to 1970-01-01. For that date the year
    // is 1969, the era 4, the year of era 369 and the day of era 135080, so 584388 + 135080 -
    // 719468 gives 0.
    return nEra * 146097 + nDayOfEra - 719468;
}

// Offset east of UTC in minutes for a zone word; false for an unknown one.
bool ZoneNameOffset(std::string_view word, int &nMinutes)
{
    struct Zone
    {
        const char *pszName;
        int nHours;
    };
    static const Zone kZones[] = {{"UT", 0},   {"GMT", 0},  {"Z", 0},    {"EST", -5}, {"EDT", -4}, {"CST", -6},
                                  {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
    for (const Zone &zone : kZones) {
        if (EqualsNoCase(word, zone.pszName)) {
            nMinutes = zone.nHours * 60;
            return true;
        }
    }
    // The other military letters were defined with the wrong signs; their
    // offset is unknown and read as "-0000" (UTC).
    if (word.size() == 1 && LowerAscii(word[0]) >= 'a' && LowerAscii(word[0]) <= 'z' && LowerAscii(word[0]) != 'j') {
        nMinutes = 0;
        return true;
    }
    return false;
}

} // namespace

bool ParseMailDate(std::string_view value, int32_t &tUtc)
{
    static const char *const kDayNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char *const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The cleaned text needs a named variable, because the cursor only views it and a temporary
    // would be gone after the next line.
    const std::string text = StripComments(value);
    DateCursor cursor(text);

    const char cFirst = cursor.Peek();
    if ((cFirst >= 'A' && cFirst <= 'Z') || (cFirst >= 'a' && cFirst <= 'z')) {
        // The weekday must be a known name followed by a comma, but it is not compared with the
        // date.
        if (IndexOfName(cursor.Word(), kDayNames, 7) < 0 || !cursor.Take(','))
            return false;
    }

    int nDay = 0;
    size_t nDigits = 0;
    if (!cursor.Number(2, nDay, nDigits))
        return false;
    // The added 1 gives months 1 to 12 and turns "not found" into 0.
    const int nMonth = IndexOfName(cursor.Word(), kMonthNames, 12) + 1;
    if (nMonth == 0)
        return false;
    int nYearValue = 0;
    if (!cursor.Number(4, nYearValue, nDigits))
        return false;
    int64_t nYear = nYearValue;
    // The digit count decides, not the value: "49" is 2049, "50" is 1950 and "103" is 2003, while
    // a four-digit "0049" is refused.
    if (nDigits == 2)
        nYear += nYear < 50 ? 2000 : 1900;
    else if (nDigits == 3)
        nYear += 1900;
    else if (nYear < 1900)
        return false;
    if (nDay < 1 || nDay > DaysInMonth(nYear, nMonth))
        return false;

    int nHour = 0;
    int nMinute = 0;
    int nSecond = 0;
    if (!cursor.Number(2, nHour, nDigits) || !cursor.Take(':') || !cursor.Number(2, nMinute, nDigits))
        return false;
    // Seconds are optional: Take consumes nothing when there is no colon, and nSecond stays 0.
    if (cursor.Take(':') && !cursor.Number(2, nSecond, nDigits))
        return false;
    // Second 60 admits a leap second; the sum below makes it the first second of the next minute.
    if (nHour > 23 || nMinute > 59 || nSecond > 60)
        return false;

    // A date-time without a zone is read as UTC; only differences between
    // the times of one sender's e-mails matter to the detection.
    int nZoneMinutes = 0;
    const char cZone = cursor.Peek();
    if (cZone == '+' || cZone == '-') {
        cursor.Take(cZone);
        int nZone = 0;
        // Four digits are required because the value alone hides leading zeros: "+0530" reads as
        // 530, which gives 5 * 60 + 30 = 330 minutes.
        if (!cursor.Number(4, nZone, nDigits) || nDigits != 4 || nZone % 100 > 59)
            return false;
        nZoneMinutes = (nZone / 100) * 60 + nZone % 100;
        if (cZone == '-')
            nZoneMinutes = -nZoneMinutes;
    } else if (cZone != '\0') {
        if (!ZoneNameOffset(cursor.Word(), nZoneMinutes))
            return false;
    }
    // Anything left after the zone makes the date invalid.
    if (!cursor.AtEnd())
        return false;

    // The offset is east of UTC and so is subtracted: 08:00 at -0500 is 28800 + 18000 = 46800
    // seconds, or 13:00 UTC. The sum is 64-bit, so the range check sees the true value.
    const int64_t nSeconds = DaysFromCivil(nYear, nMonth, nDay) * 86400 + nHour * 3600 + nMinute * 60 + nSecond -
                             static_cast<int64_t>(nZoneMinutes) * 60;
    if (nSeconds < INT32_MIN || nSeconds > INT32_MAX)
        return false;
    tUtc = static_cast<int32_t>(nSeconds);
    return true;
}

} // namespace ravelmail
