// Texts of an exact length for the tests that fill a buffer to its last byte.
#pragma once

#include <string>

// pattern again and again, cut at nBytes (mid-character where it falls so).
inline std::string RepeatToSize(const std::string &pattern, size_t nBytes)
{
    std::string out;
    while (out.size() < nBytes)
        out += pattern;
    out.resize(nBytes);
    return out;
}
