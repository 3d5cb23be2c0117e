#include "suite/mail/content_type.h"

#include "suite/mail/text_util.h"

namespace ravelmail {
namespace {

// Parsing stops once this many parameters are stored; later ones are ignored and the parse still
// succeeds.
constexpr size_t kMaxParameters = 64;

bool IsTokenChar(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= 32 || u >= 127)
        return false;
    for (const char *p = "()<>@,;:\\\"/[]?="; *p; ++p)
        if (c == *p)
            return false;
    return true;
}

// Views text it does not own, so the text must outlive the cursor. m_nPos never passes the end.
class ParameterCursor
{
public:
    explicit ParameterCursor(std::string_view text) : m_text(text) {}

    // Skips white space and comments.
    void SkipSpace()
    {
        while (m_nPos < m_text.size()) {
            const char c = m_text[m_nPos];
            if (IsWhiteSpace(c)) {
                ++m_nPos;
            } else if (c == '(') {
                // The first pass counts the opening parenthesis, so "(a(b)c)" takes the depth
                // through 1, 2, 1 and 0. An unclosed comment consumes the rest.
                int nDepth = 0;
                do {
                    // A backslash quotes the next byte; one at the very end
                    // quotes nothing, and the cursor stays inside the text.
                    if (m_text[m_nPos] == '\\' && m_nPos + 1 < m_text.size())
                        ++m_nPos;
                    else if (m_text[m_nPos] == '(')
                        ++nDepth;
                    else if (m_text[m_nPos] == ')')
                        --nDepth;
                    ++m_nPos;
                } while (nDepth > 0 && m_nPos < m_text.size());
            } else {
                break;
            }
        }
    }
    // Blanks and comments are consumed even on a mismatch, but the unmatched byte stays for the
    // next call.
    bool Take(char c)
    {
        SkipSpace();
        if (m_nPos < m_text.size() && m_text[m_nPos] == c) {
            ++m_nPos;
            return true;
        }
        return false;
    }
    std::string Token()
    {
        SkipSpace();
        const size_t nStart = m_nPos;
        while (m_nPos < m_text.size() && IsTokenChar(m_text[m_nPos]))
            ++m_nPos;
        return std::string(m_text.substr(nStart, m_nPos - nStart));
    }
    // A token or a quoted string (an unclosed quote runs to the end).
    std::string Value()
    {
        SkipSpace();
        if (m_nPos >= m_text.size() || m_text[m_nPos] != '"')
            return Token();
        std::string value;
        ++m_nPos;
        while (m_nPos < m_text.size() && m_text[m_nPos] != '"') {
            // The backslash is dropped and the next byte kept, so an escaped quote becomes part of
            // the value.
            if (m_text[m_nPos] == '\\' && m_nPos + 1 < m_text.size())
                ++m_nPos;
            value += m_text[m_nPos++];
        }
        if (m_nPos < m_text.size())
            ++m_nPos;
        return value;
    }
    // Moves past the next ";" (or to the end) after a malformed parameter.
    void SkipToSemicolon()
    {
        // Rests on the semicolon itself, which the next Take(';') consumes.
        while (m_nPos < m_text.size() && m_text[m_nPos] != ';')
            ++m_nPos;
    }
    bool AtEnd()
    {
        SkipSpace();
        return m_nPos >= m_text.size();
    }

private:
    std::string_view m_text;
    size_t m_nPos = 0;
};

} // namespace

// The first of repeated names wins. A parameter stored with an empty value looks the same as an
// absent one.
std::string ContentType::Parameter(std::string_view name) const
{
    for (const auto &parameter : parameters)
        if (EqualsNoCase(parameter.first, name))
            return parameter.second;
    return std::string();
}

bool ParseContentType(std::string_view value, ContentType &contentType)
{
    // Reset first, so a failed parse leaves no earlier result behind.
    contentType = ContentType();
    ParameterCursor cursor(value);
    std::string type = cursor.Token();
    if (type.empty() || !cursor.Take('/'))
        return false;
    std::string subtype = cursor.Token();
    if (subtype.empty())
        return false;
    contentType.type = ToLowerAscii(type);
    contentType.subtype = ToLowerAscii(subtype);

    while (!cursor.AtEnd() && contentType.parameters.size() < kMaxParameters) {
        // When this fails, the cursor is on some other byte, so the skip moves at least one byte
        // and the loop cannot stall.
        if (!cursor.Take(';')) {
            cursor.SkipToSemicolon();
            continue;
        }
        // In "; =x; charset=utf-8" the first name is empty and is skipped; the second pair is
        // stored.
        const std::string name = cursor.Token();
        if (name.empty() || !cursor.Take('=')) {
            cursor.SkipToSemicolon();
            continue;
        }
        contentType.parameters.emplace_back(ToLowerAscii(name), cursor.Value());
    }
    return true;
}

} // namespace ravelmail
