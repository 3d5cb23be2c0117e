// Text from outside (an upstream server's reply, say) on its way to a
// client or into the log: no CR, LF or other control character survives,
// so it can neither end a reply early nor forge a line of the log.
#pragma once

#include <string>

namespace ravelproxy {

inline std::string WithoutControls(const std::string &text)
{
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7F)
            clean += c;
        else if (c == '\t')
            clean += ' ';
    }
    return clean;
}

} // namespace ravelproxy
