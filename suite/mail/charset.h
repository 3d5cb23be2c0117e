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
// converted from UTF-8, anything else is taken as it is.
std::string RawHeaderTextToAnsi(std::string_view bytes);

} // namespace ravelmail
