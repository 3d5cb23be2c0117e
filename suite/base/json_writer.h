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

// One JSON object, its members in the order they are written:
//   JsonObjectWriter().Text("id", id).Number("size", n).Close()
// gives {"id":"...","size":12}. Names are the caller's own ASCII words,
// written as they are; texts are ANSI and quoted as JsonQuotedAnsi does.
class JsonObjectWriter
{
public:
    JsonObjectWriter &Text(const char *pszName, std::string_view ansiText);
    JsonObjectWriter &Number(const char *pszName, long long n);
    JsonObjectWriter &Unsigned(const char *pszName, unsigned long long n);
    JsonObjectWriter &Bool(const char *pszName, bool b);
    JsonObjectWriter &Null(const char *pszName);
    // A value that is JSON already (an object, an array, a literal).
    JsonObjectWriter &Raw(const char *pszName, std::string_view json);
    // The object so far, closed.
    std::string Close() const;

private:
    void Member(const char *pszName);

    std::string m_text = "{";
};

// One JSON array, its elements in the order they are written.
class JsonArrayWriter
{
public:
    JsonArrayWriter &Text(std::string_view ansiText);
    JsonArrayWriter &Raw(std::string_view json);
    std::string Close() const;

private:
    std::string m_text = "[";
};

} // namespace ravelbase
