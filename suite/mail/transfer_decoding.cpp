#include "suite/mail/transfer_decoding.h"

#include "suite/mail/text_util.h"

namespace ravelmail {
namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Lower-case hex is not canonical, but mailers write it.
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// "=XX" at text[nPos]: the octet, or -1 when it is no valid escape.
int EscapedOctet(std::string_view text, size_t nPos)
{
    // The length is tested first because text.size() - 3 would wrap to a huge value for a shorter
    // text. In "caf=E9" the escape starts at 3, the last place it can, and gives 14 * 16 + 9 =
    // 233.
    if (text.size() < 3 || nPos > text.size() - 3)
        return -1;
    const int nHigh = HexValue(text[nPos + 1]);
    const int nLow = HexValue(text[nPos + 2]);
    if (nHigh < 0 || nLow < 0)
        return -1;
    return nHigh * 16 + nLow;
}

// Appends one line of quoted-printable text (without its line break).
// Returns true when the line ended in a soft line break.
bool DecodeQpLine(std::string_view line, std::string &out)
{
    // Transport may add white space at the end of a line; it is not content.
    while (!line.empty() && IsBlank(line.back()))
        line.remove_suffix(1);
    bool bSoft = false;
    // Tested after the blanks are gone, so that "text= " still counts as a soft line break.
    if (!line.empty() && line.back() == '=') {
        line.remove_suffix(1);
        bSoft = true;
    }
    for (size_t i = 0; i < line.size(); ++i) {
        const int nOctet = line[i] == '=' ? EscapedOctet(line, i) : -1;
        if (nOctet >= 0) {
            out += static_cast<char>(nOctet);
            i += 2;
        } else {
            out += line[i];
        }
    }
    return bSoft;
}

} // namespace

TransferEncoding TransferEncodingFromName(std::string_view name)
{
    name = TrimBlanks(name);
    if (EqualsNoCase(name, "quoted-printable"))
        return TransferEncoding::QuotedPrintable;
    if (EqualsNoCase(name, "base64"))
        return TransferEncoding::Base64;
    return TransferEncoding::Identity;
}

std::string DecodeQuotedPrintable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t nPos = 0;
    while (nPos < text.size()) {
        std::string_view line;
        const size_t nNext = NextLine(text, nPos, line);
        // A last line without a line end gets none added; other hard breaks come out as CRLF, even
        // where the text had a bare CR or LF.
        const bool bHasBreak = nPos + line.size() < nNext;
        const bool bSoft = DecodeQpLine(line, out);
        if (bHasBreak && !bSoft)
            out += "\r\n";
        nPos = nNext;
    }
    return out;
}

std::string DecodeBase64Lenient(std::string_view text)
{
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    unsigned long nBits = 0;
    int nBitCount = 0;
    for (char c : text) {
        if (c == '=')
            break;
        const int nValue = Base64Value(c);
        if (nValue < 0)
            continue;
        // Each character brings six bits and at most six are still waiting, so the mask drops only
        // bits already written out. For "TW" the values 19 and 22 give 1238; 12 bits are held, and
        // 1238 >> 4 is 77, "M".
        nBits = ((nBits << 6) | static_cast<unsigned long>(nValue)) & 0xFFFFFF;
        nBitCount += 6;
        if (nBitCount >= 8) {
            nBitCount -= 8;
            out += static_cast<char>((nBits >> nBitCount) & 0xFF);
        }
    }
    return out;
}

bool DecodeBase64Strict(std::string_view text, std::string &out)
{
    out.clear();
    if (text.size() % 4 != 0)
        return false;
    size_t nPadding = 0;
    // At most two "=" count as padding; a third stays in data and fails the alphabet test below.
    while (nPadding < 2 && nPadding < text.size() && text[text.size() - 1 - nPadding] == '=')
        ++nPadding;
    const std::string_view data = text.substr(0, text.size() - nPadding);
    for (char c : data)
        if (Base64Value(c) < 0)
            return false;
    out = DecodeBase64Lenient(data);
    return true;
}

bool DecodeQEncoding(std::string_view text, std::string &out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            out += ' ';
        } else if (c == '=') {
            const int nOctet = EscapedOctet(text, i);
            // out may hold the start of the text by now, so it counts only when the result is
            // true.
            if (nOctet < 0)
                return false;
            out += static_cast<char>(nOctet);
            i += 2;
        } else if (c == ' ' || c == '\t') {
            // An encoded word holds no raw white space; a space is written "_" or "=20".
            return false;
        } else {
            out += c;
        }
    }
    return true;
}

std::string DecodeTransfer(std::string_view content, TransferEncoding encoding)
{
    switch (encoding) {
    case TransferEncoding::QuotedPrintable:
        return DecodeQuotedPrintable(content);
    case TransferEncoding::Base64:
        return DecodeBase64Lenient(content);
    case TransferEncoding::Identity:
        break;
    }
    return std::string(content);
}

} // namespace ravelmail
