// The shared history as the fault tests' controller sees it: its own view
// of the region (opened by name, the module's size) and its own handle on
// the stats mutex, waited for with a time-out so that a holder that never
// lets go fails the test instead of hanging it.
#pragma once

#include <windows.h>

#include "detection/history_region.h"
#include "support/unique_resource.h"

class HistoryObserver
{
public:
    // Creates or opens the region and the mutex; false when either fails.
    bool Open();

    // True when the mutex was obtained within dwTimeoutMs; *pbAbandoned
    // tells whether its former owner died holding it.
    bool Lock(DWORD dwTimeoutMs, bool *pbAbandoned);
    void Unlock();
    // Empties the history under the mutex.
    bool Clear();

    ravelgate::HistoryHeader *Header() const { return static_cast<ravelgate::HistoryHeader *>(m_view.Get()); }
    ravelgate::HistorySlot *Slots() const
    {
        return reinterpret_cast<ravelgate::HistorySlot *>(static_cast<BYTE *>(m_view.Get()) +
                                                          sizeof(ravelgate::HistoryHeader));
    }
    HANDLE Mutex() const { return m_mutex.Get(); }

private:
    ravelgate::ScopedHandle m_mapping;
    ravelgate::ScopedMappedView m_view;
    ravelgate::ScopedHandle m_mutex;
};
