// Charset names of MIME text to Windows code pages, and conversion of such
// text to the process's ANSI code page.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace ravelmail {

// The code page of a MIME charset name (case-insensitive, an RFC 2231
// language suffix ignored); 0 for a charset that is unknown or not installed.
UINT CodePageFromCharset(std::string_view charset);

// Converts bytes of code page nCodePage to the ANSI code page; a sequence
// that is invalid in that code page costs one replacement character. Code
// page 0 (unknown charset), US-ASCII, the ANSI code page itself and a
// failed conversion give the bytes as they are.
std::string ConvertToAnsi(std::string_view bytes, UINT nCodePage);

// Header text outside encoded words: valid UTF-8 with non-ASCII bytes is
// converted from UTF-8 (and kept as it is when the ANSI code page lacks
// one of its characters), anything else is taken as it is.
std::string RawHeaderTextToAnsi(std::string_view bytes);

// Header texts keep their characters, where the body's texts need not: a
// subject the ANSI code page cannot hold is handed over in UTF-8 rather than
// with question marks, so that every host, the history and the tools that
// show it see the same characters, and two subjects in another script
// differ as they do.

// The characters of bytes in code page nCodePage; ISO-2022-JP through
// Shift_JIS where the system has no converter for it. False when the code
// page is unknown or the bytes do not convert.
bool CharsetBytesToWide(std::string_view bytes, UINT nCodePage, std::wstring &wide);
// Code page of an ISO-2022-JP charset name the system may not convert itself.
UINT Iso2022JpCodePage(std::string_view charset);
// Whether the ANSI code page holds every character (U+FFFD, the stand-in
// for bytes that were no character, aside).
bool AnsiHoldsText(const std::wstring &wide);
// Valid UTF-8 with at least one non-ASCII character.
bool IsUtf8Text(std::string_view bytes);

} // namespace ravelmail
