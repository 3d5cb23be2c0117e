// The real Tolvaran.dll loaded from the test's own folder, and a second view
// of the send history that the module shares with every process.
#pragma once

#include "common/bin_folder.h"
#include "detection/history_region.h"
#include "support/unique_resource.h"

#include <ravelgate/ravelgate.h>

#include <string>

namespace moduletest {

// GetProcAddress typed as the export's own pointer type.
template <typename Fn>
Fn ProcAddress(HMODULE hModule, const char *pszName)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(hModule, pszName)));
}

using ::BinFolder;

struct TolvaranDll
{
    HMODULE hModule = nullptr;
    PFN_Ravelgate_Initialize pfnInitialize = nullptr;
    PFN_Ravelgate_UnInitialize pfnUnInitialize = nullptr;
    PFN_Ravelgate_IsPossibleFromWorm pfnIsPossibleFromWorm = nullptr;

    // Loads bin\Tolvaran.dll once per process and keeps it loaded.
    static const TolvaranDll &Get();
};

// The shared region and its mutex, opened by name as another process would.
class SharedHistory
{
public:
    SharedHistory();
    ~SharedHistory();
    SharedHistory(const SharedHistory &) = delete;
    SharedHistory &operator=(const SharedHistory &) = delete;

    bool IsOpen() const { return m_pHeader != nullptr && m_hMutex; }
    void Clear();
    INT32 Count();
    ravelgate::HistorySlot Slot(int nIndex);

private:
    void Lock();
    void Unlock();

    ravelgate::ScopedHandle m_hMapping;
    ravelgate::ScopedMappedView m_view;
    ravelgate::HistoryHeader *m_pHeader = nullptr; // m_view's
    ravelgate::ScopedHandle m_hMutex;
};

// Bytes in use in the C runtime's heap, which the module's records come from.
SIZE_T CrtHeapBytesInUse();

} // namespace moduletest
