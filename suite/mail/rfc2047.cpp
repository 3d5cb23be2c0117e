#include "suite/mail/rfc2047.h"

#include "suite/mail/charset.h"
#include "suite/mail/transfer_decoding.h"
#include "suite/mail/text_util.h"
#include "suite/base/text_conversion.h"

namespace ravelmail {
namespace {

// Encoded words are at most 75 characters; longer ones are accepted up to
// this, and the search for a word's end never runs further.
constexpr size_t kMaxEncodedWord = 1024;
// Only the start of a header value can reach a mail item's 4095 bytes: an
// encoded word that carries a single byte takes about 16.
constexpr size_t kMaxHeaderWindow = 64 * 1024;

struct EncodedWord
{
    size_t nLength = 0;  // bytes of the word in the header text
    std::string charset; // as written, lower-cased
    std::string octets;  // decoded, still in the charset
};

// Parses a well-formed encoded word at text[0].
bool ParseEncodedWord(std::string_view text, EncodedWord &word)
{
    if (text.size() < 8 || text[0] != '=' || text[1] != '?')
        return false;
    const size_t nCharsetEnd = text.find('?', 2);
    if (nCharsetEnd == std::string_view::npos || nCharsetEnd == 2 || nCharsetEnd + 3 > text.size())
        return false;
    const char cEncoding = LowerAscii(text[nCharsetEnd + 1]);
    if (text[nCharsetEnd + 2] != '?')
        return false;
    const size_t nTextStart = nCharsetEnd + 3;
    const size_t nTextEnd = text.substr(0, kMaxEncodedWord).find("?=", nTextStart);
    if (nTextEnd == std::string_view::npos)
        return false;

    const std::string_view charset = text.substr(2, nCharsetEnd - 2);
    for (char c : charset)
        if (IsWhiteSpace(c) || c == '=' || c == '"' || c == '(' || c == ')')
            return false;
    const std::string_view encoded = text.substr(nTextStart, nTextEnd - nTextStart);
    for (char c : encoded)
        if (IsWhiteSpace(c))
            return false;

    bool bDecoded = false;
    if (cEncoding == 'b')
        bDecoded = DecodeBase64Strict(encoded, word.octets);
    else if (cEncoding == 'q')
        bDecoded = DecodeQEncoding(encoded, word.octets);
    if (!bDecoded)
        return false;
    word.charset = ToLowerAscii(charset);
    word.nLength = nTextEnd + 2;
    return true;
}

} // namespace

std::string DecodeHeaderText(std::string_view value)
{
    if (value.size() > kMaxHeaderWindow)
        value = value.substr(0, kMaxHeaderWindow);
    std::string out;
    std::string raw;     // text outside encoded words, not yet converted
    std::string pending; // octets of adjacent encoded words of one charset
    std::string pendingCharset;
    bool bLastWasEncoded = false; // nothing but white space since the last word
    // The same text in characters, for when the ANSI code page lacks one:
    // then the whole text goes in UTF-8.
    std::wstring wide;
    bool bLacking = false;

    auto takeWide = [&](const std::wstring &piece) {
        wide += piece;
        bLacking = bLacking || !AnsiHoldsText(piece);
    };
    auto flushPending = [&]() {
        if (!pending.empty() || !pendingCharset.empty()) {
            const UINT nKnown = CodePageFromCharset(pendingCharset);
            const UINT nOwn = nKnown ? 0 : Iso2022JpCodePage(pendingCharset);
            const std::string ansi = ConvertToAnsi(pending, nKnown);
            std::wstring piece;
            if (nOwn && CharsetBytesToWide(pending, nOwn, piece)) {
                // Decoded here, where the system has no converter.
                takeWide(piece);
                out += ravelbase::AnsiFromWide(piece);
            } else if (ansi != pending && CharsetBytesToWide(pending, nKnown, piece)) {
                takeWide(piece);
                out += ansi;
            } else {
                wide += ravelbase::WideFromCodePage(ansi, CP_ACP); // the bytes as they are
                out += ansi;
            }
        }
        pending.clear();
        pendingCharset.clear();
    };
    auto flushRaw = [&]() {
        const std::string ansi = RawHeaderTextToAnsi(raw);
        if (IsUtf8Text(raw))
            takeWide(ravelbase::WideFromCodePage(raw, CP_UTF8));
        else
            wide += ravelbase::WideFromCodePage(ansi, CP_ACP);
        out += ansi;
        raw.clear();
    };

    size_t nPos = 0;
    while (nPos < value.size()) {
        EncodedWord word;
        if (value[nPos] == '=' && ParseEncodedWord(value.substr(nPos), word)) {
            // White space between two encoded words is not part of the text.
            if (bLastWasEncoded)
                raw.clear();
            if (!raw.empty()) {
                flushPending();
                flushRaw();
            }
            // Words of one charset are joined before conversion, so a
            // character split across two words survives.
            if (word.charset != pendingCharset)
                flushPending();
            pendingCharset = word.charset;
            pending += word.octets;
            nPos += word.nLength;
            bLastWasEncoded = true;
            continue;
        }
        const char c = value[nPos];
        if (!IsWhiteSpace(c))
            bLastWasEncoded = false;
        raw += c;
        ++nPos;
    }
    flushPending();
    flushRaw();
    return bLacking ? ravelbase::Utf8FromWide(wide) : out;
}

} // namespace ravelmail
