// Small locale-independent text helpers of the mail parser.
#pragma once

#include <string>
#include <string_view>

#include "suite/base/ascii_text.h"

namespace ravelmail {

// The parser compares names by ASCII's case rules.
using ravelbase::EqualsNoCase;
using ravelbase::LowerAscii;
using ravelbase::ToLowerAscii;

inline bool IsWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

inline std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && IsWhiteSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsWhiteSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// Reads the line that starts at nPos into line, without its line end, and
// returns where the next line starts. A line ends at CRLF, at a bare CR or
// at a bare LF: mail tools write all three. The last line may have none.
inline size_t NextLine(std::string_view data, size_t nPos, std::string_view &line)
{
    const size_t nEnd = data.find_first_of("\r\n", nPos);
    if (nEnd == std::string_view::npos) {
        line = data.substr(nPos);
        return data.size();
    }
    line = data.substr(nPos, nEnd - nPos);
    if (data[nEnd] == '\r' && nEnd + 1 < data.size() && data[nEnd + 1] == '\n')
        return nEnd + 2;
    return nEnd + 1;
}

} // namespace ravelmail
