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

void JsonObjectWriter::Member(const char *pszName)
{
    if (m_text.size() > 1)
        m_text += ',';
    m_text += '"';
    m_text += pszName;
    m_text += "\":";
}

JsonObjectWriter &JsonObjectWriter::Text(const char *pszName, std::string_view ansiText)
{
    Member(pszName);
    m_text += JsonQuotedAnsi(ansiText);
    return *this;
}

JsonObjectWriter &JsonObjectWriter::Number(const char *pszName, long long n)
{
    Member(pszName);
    m_text += std::to_string(n);
    return *this;
}

JsonObjectWriter &JsonObjectWriter::Unsigned(const char *pszName, unsigned long long n)
{
    Member(pszName);
    m_text += std::to_string(n);
    return *this;
}

JsonObjectWriter &JsonObjectWriter::Bool(const char *pszName, bool b)
{
    Member(pszName);
    m_text += b ? "true" : "false";
    return *this;
}

JsonObjectWriter &JsonObjectWriter::Null(const char *pszName)
{
    Member(pszName);
    m_text += "null";
    return *this;
}

JsonObjectWriter &JsonObjectWriter::Raw(const char *pszName, std::string_view json)
{
    Member(pszName);
    m_text += json;
    return *this;
}

std::string JsonObjectWriter::Close() const
{
    return m_text + '}';
}

JsonArrayWriter &JsonArrayWriter::Text(std::string_view ansiText)
{
    return Raw(JsonQuotedAnsi(ansiText));
}

JsonArrayWriter &JsonArrayWriter::Raw(std::string_view json)
{
    if (m_text.size() > 1)
        m_text += ',';
    m_text += json;
    return *this;
}

std::string JsonArrayWriter::Close() const
{
    return m_text + ']';
}

} // namespace ravelbase
