// Bounding ANSI texts to the mail item's buffers without splitting a
// double-byte character.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace ravelmail {

// Longest prefix of pszText (nLength bytes) of at most nMax bytes that ends
// on a character boundary of code page nCodePage.
size_t AnsiPrefixLength(const char *pszText, size_t nLength, size_t nMax, UINT nCodePage);

// Cuts text to AnsiPrefixLength of the ANSI code page.
void BoundAnsiText(std::string &text, size_t nMax);

} // namespace ravelmail
