#include "suite/base/json_writer.h"

#include "suite/base/text_conversion.h"

namespace ravelbase {

namespace {

bool NeedsEscape(unsigned c, JsonEscapes escapes)
{
    if (c < 0x20 || c >= 0x7F)
        return true;
    return escapes == JsonEscapes::HtmlSafe && (c == '<' || c == '>' || c == '&' || c == '\'');
}

} // namespace

std::string JsonQuoted(std::wstring_view text, JsonEscapes escapes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out("\"");
    for (wchar_t ch : text) {
        const unsigned c = static_cast<unsigned short>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (NeedsEscape(c, escapes)) {
            out += "\\u";
            out += kDigits[(c >> 12) & 0xF];
            out += kDigits[(c >> 8) & 0xF];
            out += kDigits[(c >> 4) & 0xF];
            out += kDigits[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

std::string JsonQuotedAnsi(std::string_view ansiText)
{
    return JsonQuoted(WideFromAnsi(ansiText));
}

} // namespace ravelbase
