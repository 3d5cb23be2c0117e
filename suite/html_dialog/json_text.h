// Texts between the page server and the page: JSON string literals out,
// the bridge's call objects in.
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace raveldialog {

// A JSON string literal, quotes included, in plain ASCII: every character
// outside printable ASCII, and every one that means something to HTML or
// a script ("<", ">", "&", "'"), is written as \uXXXX.
std::string JsonStringLiteral(const wchar_t *pszText, size_t cchText);

// One member of a call object: a string (as UTF-8) or a whole number.
struct JsonScalar
{
    bool bString = false;
    std::string sText;    // when bString
    long long nValue = 0; // otherwise
};
using JsonObject = std::map<std::string, JsonScalar>;

// A flat JSON object whose members are strings and whole numbers of at most
// 15 digits, which is all the bridge sends. Anything else (nesting, other
// values, a member named twice, text after the object, invalid UTF-8 or
// escapes) is refused.
bool ParseJsonObject(const std::string &text, JsonObject *pObject);

// UTF-8 to UTF-16; false for bytes that are not valid UTF-8.
bool Utf8ToWide(const std::string &text, std::wstring *pWide);

} // namespace raveldialog
