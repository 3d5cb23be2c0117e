// Ownership of the stats mutex for one read or write of the shared history.
#pragma once

#include "support/named_mutex.h"

class HistoryLock
{
public:
    // Waits without a time-out. A mutex whose former owner died holding it is
    // ours all the same; the caller then checks the history before use, as
    // it does every time. Without a mutex handle the wait fails and nothing
    // is owned: the region is then left alone.
    explicit HistoryLock(NamedMutex &mutex) : m_mutex(mutex)
    {
        m_bOwned = m_mutex.WaitAcquired(INFINITE, nullptr) == 1;
    }
    ~HistoryLock()
    {
        if (m_bOwned)
            m_mutex.Release();
    }
    HistoryLock(const HistoryLock &) = delete;
    HistoryLock &operator=(const HistoryLock &) = delete;

    bool Owned() const { return m_bOwned; }

private:
    NamedMutex &m_mutex;
    bool m_bOwned = false;
};
