#include "detection/lead_bytes.h"

#include <new>

#include "support/once_flag.h"

namespace ravelgate {

namespace {

OnceFlag g_ansiOnce;
alignas(LeadBytes) unsigned char g_ansiStorage[sizeof(LeadBytes)];

} // namespace

LeadBytes::LeadBytes(UINT nCodePage)
{
    CPINFO info = {};
    if (!GetCPInfo(nCodePage, &info))
        return;
    // Pairs of inclusive ranges, ended by a pair of zeros.
    for (int i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i] != 0; i += 2) {
        for (unsigned c = info.LeadByte[i]; c <= info.LeadByte[i + 1]; ++c) {
            m_abLead[c] = true;
            m_bAny = true;
        }
    }
}

const LeadBytes &LeadBytes::Ansi()
{
    // Never destroyed: a DLL's last call may come after its statics' end.
    g_ansiOnce.Run([] { new (g_ansiStorage) LeadBytes(CP_ACP); });
    return *reinterpret_cast<const LeadBytes *>(g_ansiStorage);
}

} // namespace ravelgate
