/*
 * Allows one report per run of failures, with the run's state shared under one lock.
 */
#include "suite/proxy/upstream_watch.h"

namespace ravelproxy {

bool UpstreamWatch::Failed(DWORD msNow)
{
    std::lock_guard<std::mutex> held(m_lock);
    if (!m_bFailing) {
        m_bFailing = true;
        m_msFirstFailure = msNow;
    }
    // Unsigned subtraction survives the tick count's wrap: from 0xFFFFFF00 to 0x100 is 512 ms.
    if (m_bReported || msNow - m_msFirstFailure <= kUnreachableSeconds * 1000)
        return false;
    m_bReported = true;
    return true;
}

void UpstreamWatch::Reached()
{
    std::lock_guard<std::mutex> held(m_lock);
    m_bFailing = false;
    m_bReported = false;
}

} // namespace ravelproxy
