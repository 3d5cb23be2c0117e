/*
 * Gives the tests two ways to the module: its exports, looked up once, and the shared history,
 * read and cleared from outside through a separate mapping. Count, Slot and Clear each take the
 * named mutex for their own access, so two calls in a row may see different states. They use the
 * mapped header directly and need IsOpen() to be true.
 */
#include "tolvaran_dll.h"

#include <malloc.h>

#include <cstring>

using namespace ravelgate;

namespace moduletest {

const TolvaranDll &TolvaranDll::Get()
{
    // Runs on the first call only, so a failed load is kept as well: the handle and the three
    // pointers stay null.
    static TolvaranDll dll = [] {
        TolvaranDll d;
        d.hModule = LoadLibraryA((BinFolder() + RAVELGATE_MODULE_NAME).c_str());
        if (d.hModule) {
            d.pfnInitialize = ProcAddress<PFN_Ravelgate_Initialize>(d.hModule, RAVELGATE_EXPORT_INITIALIZE);
            d.pfnUnInitialize = ProcAddress<PFN_Ravelgate_UnInitialize>(d.hModule, RAVELGATE_EXPORT_UNINITIALIZE);
            d.pfnIsPossibleFromWorm =
                ProcAddress<PFN_Ravelgate_IsPossibleFromWorm>(d.hModule, RAVELGATE_EXPORT_VERDICT);
        }
        return d;
    }();
    return dll;
}

SharedHistory::SharedHistory()
{
    m_hMapping.Attach(
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kHistoryRegionSize, kHistoryRegionName));
    if (m_hMapping)
        m_view.Attach(MapViewOfFile(m_hMapping.Get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
    m_pHeader = static_cast<HistoryHeader *>(m_view.Get());
    m_hMutex.Attach(CreateMutexA(nullptr, FALSE, kStatsMutexName));
    // Creating asks for full access, which an existing mutex may refuse; SYNCHRONIZE alone is
    // enough to wait on it.
    if (!m_hMutex)
        m_hMutex.Attach(OpenMutexA(SYNCHRONIZE, FALSE, kStatsMutexName));
}

SharedHistory::~SharedHistory() = default;

// An abandoned mutex is owned all the same.
void SharedHistory::Lock()
{
    WaitForSingleObject(m_hMutex.Get(), INFINITE);
}

void SharedHistory::Unlock()
{
    ReleaseMutex(m_hMutex.Get());
}

void SharedHistory::Clear()
{
    Lock();
    memset(m_pHeader, 0, kHistoryRegionSize);
    Unlock();
}

INT32 SharedHistory::Count()
{
    Lock();
    INT32 nCount = m_pHeader->nCount;
    Unlock();
    return nCount;
}

HistorySlot SharedHistory::Slot(int nIndex)
{
    HistorySlot slot;
    Lock();
    // The slots begin right behind the header, hence the step of one header before nIndex.
    memcpy(&slot, reinterpret_cast<HistorySlot *>(m_pHeader + 1) + nIndex, sizeof slot);
    Unlock();
    return slot;
}

SIZE_T CrtHeapBytesInUse()
{
    HANDLE hHeap = reinterpret_cast<HANDLE>(_get_heap_handle());
    SIZE_T nBytes = 0;
    // Held during the walk so that no other thread changes the blocks; 0 also means that the lock
    // failed.
    if (!HeapLock(hHeap))
        return 0;
    PROCESS_HEAP_ENTRY entry = {};
    while (HeapWalk(hHeap, &entry)) {
        if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
            nBytes += entry.cbData;
    }
    HeapUnlock(hHeap);
    return nBytes;
}

} // namespace moduletest
