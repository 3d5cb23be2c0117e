// Keeps the proxy's own header field names its own. Fields a client wrote
// under them ("X-Ravelgate-...") are dropped from a message's header
// section as the data arrives, so that every such field in what is kept or
// relayed was written by the proxy. Lines are split where a receiving mail
// program splits them (CRLF, a bare CR, a bare LF), so a field cannot hide
// behind a bare CR inside another line.
#pragma once

#include <string>

namespace ravelproxy {

constexpr char kProxyFieldPrefix[] = "X-Ravelgate-";

class ClientFieldFilter
{
public:
    // One line of data, its line end included; appends what is kept.
    void Line(const std::string &line, std::string *pKept);

private:
    void Segment(const char *p, size_t cb, std::string *pKept);

    bool m_bInHeader = true;
    bool m_bFirstField = true; // no field line seen yet
    bool m_bDropping = false;  // inside a dropped field, continuation lines included
};

} // namespace ravelproxy
