// JSON text for scripts: strings of the system's ANSI code page as pure
// ASCII, every control character and every non-ASCII character escaped.
#pragma once

#include <string>
#include <string_view>

namespace ravelexplain {

// A quoted JSON string of the ANSI text.
std::string JsonString(std::string_view ansiText);
// The same of characters (UTF-16: one beyond the first plane is the two
// escapes of its halves, as JSON writes it).
std::string JsonWideString(const std::wstring &text);

// ANSI text of the system code page to UTF-8 (invalid bytes become U+FFFD).
std::string AnsiToUtf8(std::string_view ansiText);

} // namespace ravelexplain
