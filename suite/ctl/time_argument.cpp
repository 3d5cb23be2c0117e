/*
 * Turns the text of a time option into UTC seconds above 0 that fit 32 bits. The word now, plain
 * digits and a calendar date are tried in that order and share the range check in Fits. Text of no
 * such form is tried last as a mail date.
 */
#include "suite/ctl/time_argument.h"

#include "suite/mail/mail_date.h"

#include <cstdio>
#include <ctime>

namespace ravelctl {

namespace {

// Days from 1970-01-01 to the date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // Counts January and February to the year before, so that a leap day ends the year: 1970-01-01
    // becomes year 1969, day 306, and the result is 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool Fits(int64_t t, int32_t *ptUtc)
{
    if (t <= 0 || t > INT32_MAX)
        return false;
    *ptUtc = static_cast<int32_t>(t);
    return true;
}

} // namespace

bool ParseTimeArgument(const std::string &text, int32_t *ptUtc)
{
    if (text == "now")
        return Fits(static_cast<int64_t>(std::time(nullptr)), ptUtc);
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos && text.size() <= 10)
        return Fits(std::stoll(text), ptUtc);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char sep = 0;
    int nUsed = 0;
    // %n is not among the 7 conversions counted; it tells where the match ended, so text after it
    // other than one Z is not taken here.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &y, &mo, &d, &sep, &h, &mi, &s, &nUsed) == 7 &&
        (sep == ' ' || sep == 'T') &&
        (text.size() == static_cast<size_t>(nUsed) ||
         (text.size() == static_cast<size_t>(nUsed) + 1 && text.back() == 'Z'))) {
        if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60)
            return false;
        return Fits(DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 +
                        s,
                    ptUtc);
    }
    return ravelmail::ParseMailDate(text, *ptUtc) && *ptUtc > 0;
}

} // namespace ravelctl
