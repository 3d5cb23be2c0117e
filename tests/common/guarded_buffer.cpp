/*
 * Commits one run of pages per buffer, closes its first and last page to all access, and copies
 * inputs flush against one or the other. The members are set only once both protections have
 * succeeded, so after a failed constructor they stay null and zero, and a placement then copies
 * nothing and returns null.
 */
#include "guarded_buffer.h"

#include <cstring>

namespace faultinputs {

namespace {

size_t PageSize()
{
    SYSTEM_INFO info = {};
    GetSystemInfo(&info);
    return info.dwPageSize;
}

} // namespace

GuardedBuffer::GuardedBuffer(size_t nCapacity)
{
    const size_t nPage = PageSize();
    // Rounds up to whole pages and counts zero as one byte: with 4096-byte pages, 0 and 1 give
    // 4096, 4097 gives 8192.
    const size_t nUsable = ((nCapacity ? nCapacity : 1) + nPage - 1) / nPage * nPage;
    void *pBase = VirtualAlloc(nullptr, nUsable + 2 * nPage, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!pBase)
        return;
    BYTE *pBytes = static_cast<BYTE *>(pBase);
    DWORD dwOld = 0;
    if (!VirtualProtect(pBytes, nPage, PAGE_NOACCESS, &dwOld) ||
        !VirtualProtect(pBytes + nPage + nUsable, nPage, PAGE_NOACCESS, &dwOld)) {
        VirtualFree(pBase, 0, MEM_RELEASE);
        return;
    }
    m_pBase = pBytes;
    m_pUsable = pBytes + nPage;
    m_nCapacity = nUsable;
}

GuardedBuffer::~GuardedBuffer()
{
    if (m_pBase)
        VirtualFree(m_pBase, 0, MEM_RELEASE);
}

BYTE *GuardedBuffer::PlaceAtEnd(const void *pData, size_t nBytes)
{
    if (nBytes > m_nCapacity)
        nBytes = m_nCapacity;
    BYTE *pStart = End() - nBytes;
    if (nBytes)
        std::memcpy(pStart, pData, nBytes);
    return pStart;
}

BYTE *GuardedBuffer::PlaceAtStart(const void *pData, size_t nBytes)
{
    if (nBytes > m_nCapacity)
        nBytes = m_nCapacity;
    if (nBytes)
        std::memcpy(m_pUsable, pData, nBytes);
    return m_pUsable;
}

} // namespace faultinputs
