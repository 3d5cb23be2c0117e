/*
 * Turns stored bytes into text for a console or for JSON. MailTextCharacters picks the encoding
 * and converts; DisplayMailText and JsonMailText both rely on it, and when it finds no text the
 * first shows hex and the second gives a JSON null. DisplayText stays in ANSI bytes throughout.
 * UTC and local times share one formatter.
 */
#include "suite/ctl/display_text.h"

#include "suite/mail/charset.h"
#include "suite/base/json_writer.h"
#include "suite/base/text_conversion.h"

#include <windows.h>

#include <cstdio>
#include <ctime>
#include <cwchar>

namespace ravelctl {

std::string DisplayText(std::string_view ansiText, size_t nMaxChars)
{
    std::string out;
    size_t nChars = 0;
    size_t i = 0;
    while (i < ansiText.size()) {
        // Tested only while input remains, so a text of exactly nMaxChars gets no mark: with a
        // limit of 3, "abc" stays as it is and "abcd" becomes "abc...".
        if (nChars == nMaxChars) {
            out += "...";
            break;
        }
        const unsigned char c = static_cast<unsigned char>(ansiText[i]);
        // An escape counts as one character towards the limit although it prints four: a tab
        // becomes \x09.
        if (c < 0x20 || c == 0x7F) {
            char sz[8];
            std::snprintf(sz, sizeof(sz), "\\x%02X", c);
            out += sz;
            ++i;
        } else if (IsDBCSLeadByte(c) && i + 1 < ansiText.size()) {
            // Both bytes of a double-byte character move together, so the cut cannot fall between
            // them. A lead byte with nothing after it takes the branch below.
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

const char *MailTextCharacters(std::string_view bytes, std::wstring *pText)
{
    pText->clear();
    if (bytes.empty())
        return "ansi";
    if (bytes.size() > 0x7FFFFFF)
        return nullptr;
    // A field cut at its size may end inside a UTF-8 character.
    std::string_view whole = bytes;
    // Steps back over trailing continuation bytes to the last possible lead byte. For C3 A9 E2 82
    // it stops at E2, which needs three bytes but has two, so whole is cut to C3 A9.
    size_t nLead = whole.size();
    while (nLead > 0 && nLead + 4 > whole.size() && (static_cast<unsigned char>(whole[nLead - 1]) & 0xC0) == 0x80)
        --nLead;
    if (nLead > 0 && static_cast<unsigned char>(whole[nLead - 1]) >= 0xC0) {
        const unsigned char c = static_cast<unsigned char>(whole[nLead - 1]);
        const size_t nNeeded = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        if (whole.size() - (nLead - 1) < nNeeded)
            whole = whole.substr(0, nLead - 1);
    }
    if (ravelmail::IsUtf8Text(whole)) {
        *pText = ravelbase::WideFromCodePage(whole, CP_UTF8);
        return "utf-8";
    }
    // Tried before the ANSI code page, since these are all seven-bit bytes that it could take for
    // plain text. From here on the full bytes are used; the trimming above served UTF-8 only.
    if (bytes.find("\x1B$B") != std::string_view::npos || bytes.find("\x1B$@") != std::string_view::npos) {
        const UINT nIso2022Jp = ravelmail::Iso2022JpCodePage("iso-2022-jp");
        if (nIso2022Jp && ravelmail::CharsetBytesToWide(bytes, nIso2022Jp, *pText))
            return "iso-2022-jp";
    }
    if (bytes.empty() || !ravelbase::WideFromCodePageExactly(bytes, ravelbase::kAnsiCodePage, pText))
        return nullptr;
    return "ansi";
}

std::wstring DisplayMailText(std::string_view bytes, size_t nMaxChars)
{
    std::wstring text;
    // The hex form is not shortened to nMaxChars.
    if (!MailTextCharacters(bytes, &text))
        return WideText("(bytes: " + HexBytes(bytes) + ")");
    std::wstring out;
    size_t nChars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (nChars == nMaxChars) {
            out += L"...";
            break;
        }
        const wchar_t c = text[i];
        if (c < 0x20 || c == 0x7F) {
            wchar_t sz[8];
            std::swprintf(sz, 8, L"\\x%02X", static_cast<unsigned>(c));
            out += sz;
        } else {
            out += c;
            // The two halves of a character beyond the first plane are one.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size())
                out += text[++i];
        }
        ++nChars;
    }
    return out;
}

std::wstring WideText(const std::string &ansiText)
{
    return ravelbase::WideFromCodePage(ansiText, CP_ACP);
}

std::string JsonMailText(std::string_view bytes)
{
    std::wstring text;
    return MailTextCharacters(bytes, &text) ? ravelbase::JsonQuoted(text) : std::string("null");
}

namespace {

std::string TimeText(int32_t tUtc, bool bLocal)
{
    // Zero stands for no time, so the first second of 1970 cannot be shown as a date.
    if (tUtc == 0)
        return "-";
    const time_t t = static_cast<time_t>(tUtc);
    // The result points to storage the C library reuses, so it is formatted before any further
    // time call. A null result falls back to the plain number of seconds.
    const struct tm *pTm = bLocal ? std::localtime(&t) : std::gmtime(&t);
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
    // The unsigned type keeps the shift from going negative for bytes of 0x80 and above, which
    // would index outside kDigits. 0x1B gives "1b".
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

} // namespace ravelctl
