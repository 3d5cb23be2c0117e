// Texts between the page server and the page: JSON string literals out,
// UTF-8 query values in.
#pragma once

#include <cstddef>
#include <string>

namespace raveldialog {

// A JSON string literal, quotes included, in plain ASCII: every character
// outside printable ASCII, and every one that means something to HTML or
// a script ("<", ">", "&", "'"), is written as \uXXXX.
std::string JsonStringLiteral(const wchar_t *pszText, size_t cchText);

// UTF-8 to UTF-16; false for bytes that are not valid UTF-8.
bool Utf8ToWide(const std::string &text, std::wstring *pWide);

} // namespace raveldialog
