// Ownership of the stats mutex for one read or write of the shared history.
#pragma once

#include "support/named_mutex.h"

namespace ravelgate {

// How long one e-mail waits for the stats mutex. Every account may take the
// mutex, so a program that holds it must not freeze every e-mail of every
// host: the mutex is held for microseconds, and a wait this long means a
// holder that does not let go.
constexpr DWORD kStatsMutexWaitMs = 3000;

// One evaluation's standing with the stats mutex. Once a wait has failed or
// timed out, the evaluation leaves the history alone from then on, as if the
// mutex could not be had at all: one e-mail waits at most one bound, however
// often it needs the history.
class HistoryAccess
{
public:
    bool GivenUp() const { return m_bGivenUp; }
    void GiveUp() { m_bGivenUp = true; }

private:
    bool m_bGivenUp = false;
};

class HistoryLock
{
public:
    // Waits at most kStatsMutexWaitMs. A mutex whose former owner died holding
    // it is ours all the same; the caller then checks the history before
    // use, as it does every time. Without a mutex handle the wait fails and
    // nothing is owned: the region is then left alone. With pAccess, an
    // evaluation that gave up already does not wait again.
    explicit HistoryLock(NamedMutex &mutex, HistoryAccess *pAccess = nullptr) : m_mutex(mutex)
    {
        if (pAccess && pAccess->GivenUp())
            return;
        m_bOwned = m_mutex.WaitAcquired(kStatsMutexWaitMs, nullptr);
        if (!m_bOwned && pAccess)
            pAccess->GiveUp();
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

} // namespace ravelgate
