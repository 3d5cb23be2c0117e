#include "suite/proxy/client_fields.h"

#include <windows.h>

#include <cstring>

namespace ravelproxy {

void ClientFieldFilter::Line(const std::string &line, std::string *pKept)
{
    if (!m_bInHeader) {
        pKept->append(line);
        return;
    }
    size_t nStart = 0;
    while (nStart < line.size()) {
        size_t nEnd = line.find_first_of("\r\n", nStart);
        if (nEnd == std::string::npos)
            nEnd = line.size();
        else if (line[nEnd] == '\r' && nEnd + 1 < line.size() && line[nEnd + 1] == '\n')
            nEnd += 2;
        else
            nEnd += 1;
        Segment(line.data() + nStart, nEnd - nStart, pKept);
        nStart = nEnd;
    }
}

void ClientFieldFilter::Segment(const char *p, size_t cb, std::string *pKept)
{
    if (!m_bInHeader) {
        pKept->append(p, cb);
        return;
    }
    if (cb == 0)
        return;
    if (p[0] == '\r' || p[0] == '\n') {
        // The blank line: the body follows, kept as it came.
        m_bInHeader = false;
        pKept->append(p, cb);
        return;
    }
    if (p[0] == ' ' || p[0] == '\t') {
        // A continuation before any field belongs to none; a receiving
        // program drops it, and so do we, so that it cannot fold into a
        // field written in front of the message (the proxy's own, in a
        // kept file).
        if (!m_bDropping && !m_bFirstField)
            pKept->append(p, cb);
        return;
    }
    m_bFirstField = false;
    const size_t cchPrefix = std::strlen(kProxyFieldPrefix);
    m_bDropping = cb >= cchPrefix && _strnicmp(p, kProxyFieldPrefix, cchPrefix) == 0;
    if (!m_bDropping)
        pKept->append(p, cb);
}

} // namespace ravelproxy
