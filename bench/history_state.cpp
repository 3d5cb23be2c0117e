/*
 * Copies the whole history region out and back in one piece under the stats mutex, so no other
 * holder of it sees a half-written image. Open must have returned true first, since the other
 * non-static methods use its pointer unchecked. Truncated works on a plain copy and needs no
 * mutex.
 */
#include "history_state.h"

#include <cstring>

#include "detection/history_lock.h"
#include "detection/send_history.h"

using namespace ravelgate;

namespace bench {

bool HistoryState::Open()
{
    m_pHistory = SendHistory::Instance();
    return m_pHistory && m_pHistory->OpenRegion();
}

std::vector<BYTE> HistoryState::Snapshot()
{
    std::vector<BYTE> region(kHistoryRegionSize);
    HistoryLock lock(m_pHistory->StatsMutex());
    std::memcpy(region.data(), m_pHistory->Header(), kHistoryRegionSize);
    return region;
}

void HistoryState::Restore(const std::vector<BYTE> &region)
{
    // An image of the wrong size is ignored and the history stays as it is.
    if (region.size() != kHistoryRegionSize)
        return;
    HistoryLock lock(m_pHistory->StatsMutex());
    std::memcpy(m_pHistory->Header(), region.data(), kHistoryRegionSize);
}

void HistoryState::Clear()
{
    Restore(std::vector<BYTE>(kHistoryRegionSize, 0));
}

INT32 HistoryState::Count()
{
    HistoryLock lock(m_pHistory->StatsMutex());
    return m_pHistory->Header()->nCount;
}

std::vector<BYTE> HistoryState::Truncated(const std::vector<BYTE> &region, int nFill)
{
    std::vector<BYTE> part(region);
    HistoryHeader *pHeader = reinterpret_cast<HistoryHeader *>(part.data());
    // A negative or too large nFill keeps all e-mails of the image.
    if (nFill < 0 || nFill > pHeader->nCount)
        nFill = pHeader->nCount;
    const size_t nKept = sizeof(HistoryHeader) + nFill * sizeof(HistorySlot);
    // With nFill = 5, the header and five slots stay and the other slots become zero.
    std::memset(part.data() + nKept, 0, part.size() - nKept);
    pHeader->nCount = nFill;
    return part;
}

} // namespace bench
