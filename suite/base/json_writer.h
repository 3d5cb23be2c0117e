// JSON strings for scripts and pages, in pure ASCII: every character
// beyond printable ASCII is a \u escape, so the text reaches the reader
// unchanged whatever a console, pipe or page does to bytes.
#pragma once

#include <string>
#include <string_view>

namespace ravelbase {

enum class JsonEscapes
{
    Plain,
    // Also "<", ">", "&" and "'", for a literal that lands in HTML or in a
    // script on a page: it can end neither the script nor an attribute.
    HtmlSafe,
};

// A quoted JSON string of the characters (UTF-16: one beyond the first
// plane is the two escapes of its halves, as JSON writes it).
std::string JsonQuoted(std::wstring_view text, JsonEscapes escapes = JsonEscapes::Plain);
// The same of text in the system's ANSI code page.
std::string JsonQuotedAnsi(std::string_view ansiText);

} // namespace ravelbase
