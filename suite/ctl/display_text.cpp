/*
 * Turns stored texts, times and bytes into printable strings for the commands' output.
 */
#include "display_text.h"

#include <windows.h>

#include <cstdio>
#include <ctime>

namespace ravelctl {

std::string DisplayText(std::string_view ansiText, size_t nMaxChars)
{
    std::string out;
    size_t nChars = 0;
    size_t i = 0;
    while (i < ansiText.size()) {
        // Tested before the next character is taken, so a text of exactly nMaxChars gets no mark.
        // An escape such as \x0A counts as one character though it prints four.
        if (nChars == nMaxChars) {
            out += "...";
            break;
        }
        const unsigned char c = static_cast<unsigned char>(ansiText[i]);
        if (c < 0x20 || c == 0x7F) {
            char sz[8];
            std::snprintf(sz, sizeof(sz), "\\x%02X", c);
            out += sz;
            ++i;
        } else if (IsDBCSLeadByte(c) && i + 1 < ansiText.size()) {
            // A double-byte character is copied whole and counted once, so a cut cannot split it.
            // A lead byte at the very end is copied alone.
            out.append(ansiText.substr(i, 2));
            i += 2;
        } else {
            out += static_cast<char>(c);
            ++i;
        }
        ++nChars;
    }
    return out;
}

namespace {

std::string TimeText(int32_t tUtc, bool bLocal)
{
    if (tUtc == 0)
        return "-";
    const time_t t = static_cast<time_t>(tUtc);
    const struct tm *pTm = bLocal ? std::localtime(&t) : std::gmtime(&t);
    // A time the library cannot convert is shown as its plain number.
    if (!pTm)
        return std::to_string(tUtc);
    char sz[40];
    std::strftime(sz, sizeof(sz), bLocal ? "%Y-%m-%d %H:%M:%S" : "%Y-%m-%d %H:%M:%S UTC", pTm);
    return sz;
}

} // namespace

std::string UtcText(int32_t tUtc)
{
    return TimeText(tUtc, false);
}

std::string LocalText(int32_t tUtc)
{
    return TimeText(tUtc, true);
}

std::string HexBytes(std::string_view bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Unsigned, so that a byte such as 0xE9 indexes digits 14 and 9 and never a negative position.
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

} // namespace ravelctl
