#include "history_observer.h"

#include <cstring>
#include <string>

using namespace ravelgate;

bool HistoryObserver::Open()
{
    m_mapping.Attach(
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kHistoryRegionSize, kHistoryRegionName));
    if (!m_mapping)
        return false;
    m_view.Attach(MapViewOfFile(m_mapping.Get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kHistoryRegionSize));
    const std::string journalName = std::string(kHistoryRegionName) + kHistoryJournalSuffix;
    m_journalMapping.Attach(
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kHistoryJournalSize, journalName.c_str()));
    if (m_journalMapping)
        m_journalView.Attach(
            MapViewOfFile(m_journalMapping.Get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kHistoryJournalSize));
    // A mutex the module made first refuses full access: open it then.
    m_mutex.Attach(CreateMutexA(nullptr, FALSE, kStatsMutexName));
    if (!m_mutex)
        m_mutex.Attach(OpenMutexA(SYNCHRONIZE, FALSE, kStatsMutexName));
    return m_view && m_journalView && m_mutex;
}

bool HistoryObserver::Lock(DWORD dwTimeoutMs, bool *pbAbandoned, bool *pbCompleted)
{
    const DWORD dwWait = WaitForSingleObject(m_mutex.Get(), dwTimeoutMs);
    if (pbAbandoned)
        *pbAbandoned = dwWait == WAIT_ABANDONED;
    if (dwWait != WAIT_OBJECT_0 && dwWait != WAIT_ABANDONED)
        return false;
    const bool bCompleted = CompleteHistoryChange(Header(), Slots(), Journal());
    if (pbCompleted)
        *pbCompleted = bCompleted;
    return true;
}

void HistoryObserver::Unlock()
{
    // Has to run on the thread that locked, because Windows ties mutex ownership to the thread.
    ReleaseMutex(m_mutex.Get());
}

bool HistoryObserver::Clear()
{
    if (!Lock(30000, nullptr))
        return false;
    std::memset(Header(), 0, kHistoryRegionSize);
    Unlock();
    return true;
}
