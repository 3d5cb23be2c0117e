// The process's real history on the real shared region, emptied before each
// test; slots are written directly (under the stats mutex) to set a scene.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/history_scene.h"
#include "detection/send_history.h"

inline bool AllZero(const void *p, size_t cb)
{
    const BYTE *pb = static_cast<const BYTE *>(p);
    for (size_t i = 0; i < cb; ++i)
        if (pb[i])
            return false;
    return true;
}

inline ravelgate::DetectionSettings DefaultSettings()
{
    return ravelgate::DefaultDetectionSettings();
}

class HistoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_history = ravelgate::SendHistory::Instance();
        ASSERT_NE(nullptr, m_history);
        ASSERT_NE(nullptr, m_history->Header()) << "the shared region could not be mapped";
        Lock();
        std::memset(m_history->Header(), 0, ravelgate::kHistoryRegionSize);
        Unlock();
    }

    void Lock() { ASSERT_TRUE(m_history->StatsMutex().Wait(INFINITE)); }
    void Unlock() { m_history->StatsMutex().Release(); }

    void Store(const std::vector<StoredMail> &mails) { ASSERT_TRUE(StoreMails(m_history, mails)); }

    // n stored mails at one time, with distinct checksums and subjects.
    void StoreTimes(const std::vector<INT32> &times)
    {
        std::vector<StoredMail> mails;
        for (size_t i = 0; i < times.size(); ++i)
            mails.push_back({"stored " + std::to_string(i), 0x1000u + static_cast<UINT32>(i), times[i]});
        Store(mails);
    }

    INT32 Count() const { return m_history->Header()->nCount; }
    const ravelgate::HistorySlot &Slot(int i) const { return m_history->Slots()[i]; }

    ravelgate::SendHistory *m_history = nullptr;
};

// True when another thread can take the mutex at once (a thread of ours
// that still owned it would not notice, owning it recursively).
inline bool MutexIsFree(HANDLE hMutex)
{
    bool bFree = false;
    std::thread probe([&] {
        const DWORD dwWait = WaitForSingleObject(hMutex, 0);
        bFree = dwWait == WAIT_OBJECT_0;
        if (dwWait == WAIT_OBJECT_0 || dwWait == WAIT_ABANDONED)
            ReleaseMutex(hMutex);
    });
    probe.join();
    return bFree;
}

// An entry that owns the subject it points at.
struct TestEntry : ravelgate::HistoryEntry
{
    TestEntry(const std::string &subject, UINT32 dwCrc, INT32 tTime, INT32 nRecipientCount = 1)
        : ravelgate::HistoryEntry(), text(subject)
    {
        if (!text.empty()) {
            pszSubject = &text[0];
            nSubjectLen = static_cast<UINT32>(text.size());
        }
        dwBodyCrc = dwCrc;
        tSent = tTime;
        nRecipients = nRecipientCount;
    }
    TestEntry(const TestEntry &) = delete;
    TestEntry &operator=(const TestEntry &) = delete;

    std::string text;
};
