// The header section of a message or a MIME part: fields split from the
// body, unfolded on demand.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace ravelmail {

struct HeaderField
{
    std::string_view name;     // as written, without the colon
    std::string_view rawValue; // after the colon, still folded
};

struct HeaderSection
{
    std::vector<HeaderField> fields; // the wanted ones, in order
    size_t nFieldsSeen = 0;          // every well-formed field line
    std::string_view body;           // what follows the blank line (empty without one)
    bool bStartsFolded = false;      // the first line is a continuation of no field
    bool bBlankLine = false;         // the blank line that ends the section was found
};

// More wanted fields than this are read past but not kept.
constexpr size_t kMaxHeaderFields = 4096;

// Splits data into header fields and body, keeping the fields whose names
// are in wanted (case-insensitive), so filler fields cannot push out the
// ones read. Lines that are neither a field, a continuation nor the blank
// line are skipped. Works on CRLF, bare CR and bare LF line ends. The views
// point into data.
HeaderSection SplitHeaderSection(std::string_view data, std::initializer_list<std::string_view> wanted);

// First field of that name (case-insensitive), or null.
const HeaderField *FindField(const HeaderSection &section, std::string_view name);

// The value with folding line breaks removed and outer white space trimmed.
std::string UnfoldValue(std::string_view rawValue);

} // namespace ravelmail
