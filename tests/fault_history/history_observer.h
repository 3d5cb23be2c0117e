// The shared history as the fault tests' controller sees it: its own views
// of the region and of its journal (opened by name, the module's sizes) and
// its own handle on the stats mutex, waited for with a time-out so that a
// holder that never lets go fails the test instead of hanging it.
#pragma once

#include <windows.h>

#include "detection/history_journal.h"
#include "detection/history_region.h"
#include "support/unique_resource.h"

class HistoryObserver
{
public:
    // Creates or opens the region and the mutex; false when either fails.
    bool Open();

    // True when the mutex was obtained within dwTimeoutMs; *pbAbandoned
    // tells whether its former owner died holding it. Like every owner of
    // the mutex in the module, the controller first finishes a change that
    // a dead owner left half done; *pbCompleted tells whether there was one.
    bool Lock(DWORD dwTimeoutMs, bool *pbAbandoned, bool *pbCompleted = nullptr);
    void Unlock();
    // Empties the history under the mutex.
    bool Clear();

    ravelgate::HistoryHeader *Header() const { return static_cast<ravelgate::HistoryHeader *>(m_view.Get()); }
    ravelgate::HistorySlot *Slots() const
    {
        return reinterpret_cast<ravelgate::HistorySlot *>(static_cast<BYTE *>(m_view.Get()) +
                                                          sizeof(ravelgate::HistoryHeader));
    }
    ravelgate::HistoryJournal *Journal() const { return static_cast<ravelgate::HistoryJournal *>(m_journalView.Get()); }
    HANDLE Mutex() const { return m_mutex.Get(); }

private:
    ravelgate::ScopedHandle m_mapping;
    ravelgate::ScopedMappedView m_view;
    ravelgate::ScopedHandle m_journalMapping;
    ravelgate::ScopedMappedView m_journalView;
    ravelgate::ScopedHandle m_mutex;
};
