// Small locale-independent text helpers of the mail parser.
#pragma once

#include <string>
#include <string_view>

namespace ravelmail {

inline char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool IsWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

inline bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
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

inline std::string ToLowerAscii(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        c = LowerAscii(c);
    return out;
}

} // namespace ravelmail
