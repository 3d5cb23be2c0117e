#include "suite/mail/html_text.h"

#include <windows.h>

#include <cstring>

#include "suite/base/ascii_text.h"

namespace ravelmail {

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// The name of the tag that starts at nPos ('<' included), lower-case.
std::string TagName(std::string_view html, size_t nPos)
{
    size_t i = nPos + 1;
    if (i < html.size() && html[i] == '/')
        ++i;
    std::string name;
    while (i < html.size() && ((html[i] >= 'a' && html[i] <= 'z') || (html[i] >= 'A' && html[i] <= 'Z') ||
                               (html[i] >= '0' && html[i] <= '9')))
        name.push_back(ravelbase::LowerAscii(html[i++]));
    return name;
}

// Where the element whose content is not text ends: after its closing tag,
// or at the end when it has none.
size_t SkipElement(std::string_view html, size_t nPos, const std::string &name)
{
    const std::string closing = "</" + name;
    for (size_t i = nPos; i < html.size(); ++i) {
        if (html[i] == '<' && ravelbase::StartsWithNoCase(html.substr(i), closing)) {
            size_t nEnd = html.find('>', i);
            return nEnd == std::string_view::npos ? html.size() : nEnd + 1;
        }
    }
    return html.size();
}

void AppendCodePoint(unsigned long cp, std::string *pOut)
{
    wchar_t wide[2];
    int nWide = 1;
    // Zero, values past Unicode's end and lone surrogates are no characters, so U+FFFD takes their
    // place.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        wide[0] = 0xFFFD;
    } else if (cp >= 0x10000) {
        // wchar_t holds 16 bits on Windows, so higher code points need a surrogate pair: 0x1F600
        // less 0x10000 is 0xF600, which gives 0xD83D and 0xDE00.
        cp -= 0x10000;
        wide[0] = static_cast<wchar_t>(0xD800 + (cp >> 10));
        wide[1] = static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
        nWide = 2;
    } else {
        wide[0] = static_cast<wchar_t>(cp);
    }
    char bytes[8] = {};
    int nBytes = WideCharToMultiByte(CP_ACP, 0, wide, nWide, bytes, sizeof(bytes), "?", nullptr);
    if (nBytes <= 0)
        pOut->push_back('?');
    else
        pOut->append(bytes, static_cast<size_t>(nBytes));
}

// Names are compared with case, because "Auml" and "auml" are different letters.
struct NamedReference
{
    const char *pszName;
    unsigned long cp;
};
// The references e-mail HTML uses most; others stay as written.
const NamedReference kNamedReferences[] = {
    {"amp", '&'},      {"lt", '<'},       {"gt", '>'},       {"quot", '"'},     {"apos", '\''},
    {"nbsp", ' '},     {"copy", 0xA9},    {"reg", 0xAE},     {"euro", 0x20AC},  {"hellip", 0x2026},
    {"ndash", 0x2013}, {"mdash", 0x2014}, {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"ldquo", 0x201C},
    {"rdquo", 0x201D}, {"auml", 0xE4},    {"ouml", 0xF6},    {"uuml", 0xFC},    {"szlig", 0xDF},
    {"Auml", 0xC4},    {"Ouml", 0xD6},    {"Uuml", 0xDC},    {"eacute", 0xE9},  {"egrave", 0xE8},
};

// A character reference at nPos ('&'); its length, 0 when there is none.
size_t DecodeReference(std::string_view html, size_t nPos, std::string *pOut)
{
    // At most nine characters may stand between '&' and ';', which leaves room for "#1114111", the
    // largest code point in decimal.
    size_t nSemicolon = html.find(';', nPos);
    if (nSemicolon == std::string_view::npos || nSemicolon - nPos > 10)
        return 0;
    std::string_view body = html.substr(nPos + 1, nSemicolon - nPos - 1);
    if (body.size() >= 2 && body[0] == '#') {
        // Both number forms end in the same code point: "&#xE4;" and "&#228;" each give 0xE4.
        bool bHex = body[1] == 'x' || body[1] == 'X';
        std::string_view digits = body.substr(bHex ? 2 : 1);
        if (digits.empty())
            return 0;
        unsigned long cp = 0;
        for (char c : digits) {
            int n = c >= '0' && c <= '9'           ? c - '0'
                    : bHex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : bHex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                   : -1;
            if (n < 0)
                return 0;
            cp = cp * (bHex ? 16 : 10) + static_cast<unsigned long>(n);
            // The clamp sticks: 0x110000 times 10 or 16 is again above the limit, so later digits
            // cannot bring the value back into range or overflow it.
            if (cp > 0x10FFFF)
                cp = 0x110000; // out of range: a replacement character
        }
        AppendCodePoint(cp, pOut);
        return nSemicolon - nPos + 1;
    }
    for (const NamedReference &reference : kNamedReferences) {
        if (body == reference.pszName) {
            AppendCodePoint(reference.cp, pOut);
            return nSemicolon - nPos + 1;
        }
    }
    return 0;
}

} // namespace

std::string HtmlToText(std::string_view html)
{
    std::string text;
    text.reserve(html.size());
    size_t i = 0;
    while (i < html.size()) {
        char c = html[i];
        if (c == '<') {
            if (ravelbase::StartsWithNoCase(html.substr(i), "<!--")) {
                size_t nEnd = html.find("-->", i + 4);
                i = nEnd == std::string_view::npos ? html.size() : nEnd + 3;
                text.push_back(' ');
                continue;
            }
            std::string name = TagName(html, i);
            size_t nEnd = html.find('>', i);
            if (nEnd == std::string_view::npos)
                break; // an unfinished tag shows nothing
            bool bClosing = i + 1 < html.size() && html[i + 1] == '/';
            if (!bClosing && (name == "script" || name == "style" || name == "head" || name == "title"))
                i = SkipElement(html, nEnd + 1, name);
            else
                i = nEnd + 1;
            text.push_back(' ');
            continue;
        }
        if (c == '&') {
            size_t nLength = DecodeReference(html, i, &text);
            if (nLength) {
                i += nLength;
                continue;
            }
        }
        text.push_back(c);
        ++i;
    }
    // One space for every run of white space, none at the ends.
    std::string collapsed;
    collapsed.reserve(text.size());
    bool bSpace = false;
    for (char ch : text) {
        if (IsSpace(ch)) {
            bSpace = !collapsed.empty();
            continue;
        }
        if (bSpace)
            collapsed.push_back(' ');
        bSpace = false;
        collapsed.push_back(ch);
    }
    return collapsed;
}

} // namespace ravelmail
