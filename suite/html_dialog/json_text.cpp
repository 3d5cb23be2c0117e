#include "suite/html_dialog/json_text.h"

#include "suite/base/json_writer.h"
#include "suite/base/text_conversion.h"

namespace raveldialog {

namespace {

class JsonReader
{
public:
    explicit JsonReader(const std::string &text) : m_text(text) {}

    // Must consume the whole text, and fills a local object so that a failure leaves the caller's
    // untouched.
    bool Object(JsonObject *pObject)
    {
        JsonObject object;
        Space();
        if (!Take('{'))
            return false;
        Space();
        if (!Take('}')) {
            for (;;) {
                std::string name;
                JsonScalar value;
                Space();
                if (!String(&name))
                    return false;
                Space();
                if (!Take(':'))
                    return false;
                Space();
                if (!Scalar(&value) || !object.emplace(name, value).second)
                    return false;
                Space();
                if (Take('}'))
                    break;
                // After a comma the loop requires another name, which refuses a trailing comma as
                // in {"a":1,}.
                if (!Take(','))
                    return false;
            }
        }
        Space();
        if (m_nPos != m_text.size())
            return false;
        *pObject = object;
        return true;
    }

private:
    // Moves on only when the character matches, so a caller can try one and then another at the
    // same place.
    bool Take(char c)
    {
        if (m_nPos < m_text.size() && m_text[m_nPos] == c) {
            ++m_nPos;
            return true;
        }
        return false;
    }
    void Space()
    {
        while (m_nPos < m_text.size() &&
               (m_text[m_nPos] == ' ' || m_text[m_nPos] == '\t' || m_text[m_nPos] == '\r' || m_text[m_nPos] == '\n'))
            ++m_nPos;
    }
    bool Scalar(JsonScalar *pValue)
    {
        if (m_nPos < m_text.size() && m_text[m_nPos] == '"') {
            pValue->bString = true;
            return String(&pValue->sText);
        }
        // Whatever does not begin with a quote must be a number. That refuses true, false, null,
        // arrays and nested objects, because Number finds no digit there.
        return Number(&pValue->nValue);
    }
    bool Number(long long *pValue)
    {
        bool bNegative = Take('-');
        size_t nStart = m_nPos;
        long long n = 0;
        while (m_nPos < m_text.size() && m_text[m_nPos] >= '0' && m_text[m_nPos] <= '9') {
            // The sixteenth digit is refused, so n stays at or below 999999999999999 and neither
            // the sum nor the negation can overflow.
            if (m_nPos - nStart >= 15)
                return false;
            n = n * 10 + (m_text[m_nPos] - '0');
            ++m_nPos;
        }
        size_t nDigits = m_nPos - nStart;
        // No fractions, exponents or leading zeros.
        if (nDigits == 0 || (nDigits > 1 && m_text[nStart] == '0'))
            return false;
        // Only these continuations are caught here. Another stray character, as in 12x, is left
        // for Object, which then finds neither a comma nor a closing brace.
        if (m_nPos < m_text.size() && (m_text[m_nPos] == '.' || m_text[m_nPos] == 'e' || m_text[m_nPos] == 'E'))
            return false;
        *pValue = bNegative ? -n : n;
        return true;
    }
    // Reads exactly four digits of either case, the first being the highest: "00e9" gives 0xE9.
    // The length check comes first, so the loop needs none.
    bool Hex4(unsigned *pUnit)
    {
        if (m_nPos + 4 > m_text.size())
            return false;
        unsigned n = 0;
        for (int i = 0; i < 4; ++i) {
            char c = m_text[m_nPos++];
            n <<= 4;
            if (c >= '0' && c <= '9')
                n |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                n |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                n |= static_cast<unsigned>(c - 'A' + 10);
            else
                return false;
        }
        *pUnit = n;
        return true;
    }
    // Expects a code point up to 0x10FFFF that is no surrogate, which the caller has made sure of.
    // The lead byte holds the top bits and each later byte six more: 0x20AC becomes E2 82 AC.
    static void AppendUtf8(unsigned cp, std::string *pOut)
    {
        if (cp < 0x80) {
            pOut->push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            pOut->push_back(static_cast<char>(0xC0 | (cp >> 6)));
            pOut->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            pOut->push_back(static_cast<char>(0xE0 | (cp >> 12)));
            pOut->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            pOut->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            pOut->push_back(static_cast<char>(0xF0 | (cp >> 18)));
            pOut->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            pOut->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            pOut->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    bool String(std::string *pText)
    {
        if (!Take('"'))
            return false;
        std::string text;
        for (;;) {
            if (m_nPos >= m_text.size())
                return false;
            // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for control characters
            // below. They are copied as they stand and checked together at the end.
            unsigned char c = static_cast<unsigned char>(m_text[m_nPos++]);
            if (c == '"')
                break;
            if (c < 0x20)
                return false;
            if (c != '\\') {
                text.push_back(static_cast<char>(c));
                continue;
            }
            if (m_nPos >= m_text.size())
                return false;
            char e = m_text[m_nPos++];
            switch (e) {
            case '"':
                text.push_back('"');
                break;
            case '\\':
                text.push_back('\\');
                break;
            case '/':
                text.push_back('/');
                break;
            case 'b':
                text.push_back('\b');
                break;
            case 'f':
                text.push_back('\f');
                break;
            case 'n':
                text.push_back('\n');
                break;
            case 'r':
                text.push_back('\r');
                break;
            case 't':
                text.push_back('\t');
                break;
            case 'u': {
                unsigned unit = 0;
                if (!Hex4(&unit))
                    return false;
                if (unit >= 0xDC00 && unit <= 0xDFFF)
                    return false; // a trail surrogate alone
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    unsigned trail = 0;
                    if (!Take('\\') || !Take('u') || !Hex4(&trail) || trail < 0xDC00 || trail > 0xDFFF)
                        return false;
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (trail - 0xDC00);
                }
                AppendUtf8(unit, &text);
                break;
            }
            default:
                return false;
            }
        }
        // The wide text is thrown away; the conversion is run because it fails on malformed UTF-8.
        std::wstring wide;
        if (!Utf8ToWide(text, &wide))
            return false;
        *pText = text;
        return true;
    }

    // A reference, not a copy: the text must outlive the reader.
    const std::string &m_text;
    size_t m_nPos = 0;
};

} // namespace

// A null pObject yields false before anything is read.
bool ParseJsonObject(const std::string &text, JsonObject *pObject)
{
    return pObject && JsonReader(text).Object(pObject);
}

std::string JsonStringLiteral(const wchar_t *pszText, size_t cchText)
{
    return ravelbase::JsonQuoted(std::wstring_view(pszText ? pszText : L"", pszText ? cchText : 0),
                                 ravelbase::JsonEscapes::HtmlSafe);
}

bool Utf8ToWide(const std::string &text, std::wstring *pWide)
{
    return pWide && ravelbase::WideFromCodePageExactly(text, ravelbase::kUtf8CodePage, pWide);
}

} // namespace raveldialog
