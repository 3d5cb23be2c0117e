// Memory for one input with a PAGE_NOACCESS page right behind it and one
// right before it: a parser that reads one byte past the end (or before the
// start) of the buffer it was given faults at once instead of reading a
// neighbour's bytes unnoticed.
#pragma once

#include <windows.h>

#include <cstddef>

namespace faultinputs {

class GuardedBuffer
{
public:
    explicit GuardedBuffer(size_t nCapacity);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;

    bool IsValid() const { return m_pBase != nullptr; }
    size_t Capacity() const { return m_nCapacity; }

    // Copies nBytes (at most Capacity()) so that they end right at the
    // trailing guard page; returns where they start.
    BYTE *PlaceAtEnd(const void *pData, size_t nBytes);
    // Copies them right behind the leading guard page.
    BYTE *PlaceAtStart(const void *pData, size_t nBytes);
    // Alternates the two placements by the input's index.
    BYTE *Place(const void *pData, size_t nBytes, unsigned long long nIndex)
    {
        return (nIndex & 1) ? PlaceAtStart(pData, nBytes) : PlaceAtEnd(pData, nBytes);
    }

    // First byte after the usable area: the trailing guard page.
    BYTE *End() const { return m_pUsable + m_nCapacity; }

private:
    BYTE *m_pBase = nullptr;   // the whole reservation
    BYTE *m_pUsable = nullptr; // first usable byte, page aligned
    size_t m_nCapacity = 0;    // usable bytes, whole pages
};

} // namespace faultinputs
