/*
 * Counts by trying: one function takes indexes until none is left, the other falls back to asking
 * each possible handle value.
 */
#include "common/process_counts.h"

#include <vector>

unsigned CountFreeTlsIndexes()
{
    std::vector<DWORD> taken;
    for (;;) {
        const DWORD dwIndex = TlsAlloc();
        if (dwIndex == TLS_OUT_OF_INDEXES)
            break;
        taken.push_back(dwIndex);
    }
    // Freed only after the loop has ended; freed inside it, an index could be handed out again
    // without end.
    for (DWORD dwIndex : taken)
        TlsFree(dwIndex);
    return static_cast<unsigned>(taken.size());
}

DWORD HandleCount()
{
    DWORD dwCount = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &dwCount) && dwCount != 0)
        return dwCount;
    dwCount = 0;
    for (ULONG_PTR nValue = 4; nValue < 0x10000; nValue += 4) {
        DWORD dwFlags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(nValue), &dwFlags))
            ++dwCount;
    }
    return dwCount;
}
