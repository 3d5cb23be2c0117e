// The lead bytes of the process's ANSI code page, as IsDBCSLeadByte knows
// them, in a table read once: asking the system byte by byte cost the
// verdict some thousands of calls per e-mail, and on a single-byte code
// page (the usual case) there is nothing to find at all.
#pragma once

#include <windows.h>

namespace ravelgate {

class LeadBytes
{
public:
    // The ANSI code page's table; it cannot change while the process runs.
    static const LeadBytes &Ansi();

    explicit LeadBytes(UINT nCodePage);
    LeadBytes(const LeadBytes &) = delete;
    LeadBytes &operator=(const LeadBytes &) = delete;

    bool Any() const { return m_bAny; }
    bool IsLead(BYTE c) const { return m_abLead[c]; }

private:
    bool m_abLead[256] = {};
    bool m_bAny = false;
};

} // namespace ravelgate
