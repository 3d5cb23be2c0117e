#include "json_text.h"

#include <windows.h>

namespace raveldialog {

std::string JsonStringLiteral(const wchar_t *pszText, size_t cchText)
{
    static const char Digits[] = "0123456789abcdef";
    std::string literal("\"");
    for (size_t i = 0; pszText && i < cchText; ++i) {
        unsigned int c = static_cast<unsigned short>(pszText[i]);
        if (c == '"') {
            literal += "\\\"";
        } else if (c == '\\') {
            literal += "\\\\";
        } else if (c >= 0x20 && c < 0x7F && c != '<' && c != '>' && c != '&' && c != '\'') {
            literal.push_back(static_cast<char>(c));
        } else {
            literal += "\\u";
            literal.push_back(Digits[(c >> 12) & 0xF]);
            literal.push_back(Digits[(c >> 8) & 0xF]);
            literal.push_back(Digits[(c >> 4) & 0xF]);
            literal.push_back(Digits[c & 0xF]);
        }
    }
    literal.push_back('"');
    return literal;
}

bool Utf8ToWide(const std::string &text, std::wstring *pWide)
{
    if (!pWide)
        return false;
    pWide->clear();
    if (text.empty())
        return true;
    int cch = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                  nullptr, 0);
    if (cch <= 0)
        return false;
    std::wstring wide(static_cast<size_t>(cch), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), &wide[0], cch);
    *pWide = wide;
    return true;
}

} // namespace raveldialog
