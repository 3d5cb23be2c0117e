// A writer that dies at any instruction of a recording into a full history:
// here a thread recording without pause, ended with TerminateThread at
// random moments, most of which fall inside the move of 19 slots. The next
// owner of the stats mutex must find the last 20 recordings whole and in
// order, the one cut short either in full or not at all.
#include "history_fixture.h"

#include <cstdio>
#include <memory>
#include <random>

#include "support/unique_resource.h"

using namespace ravelgate;

namespace {

constexpr int Subjects = 32;
constexpr INT32 TimeBase = 500000;
constexpr LONG MaxRecordings = 1000000;
constexpr int Trials = 40;
constexpr DWORD DeathWithinMs = 10000;

// Subjects of different lengths, so a slot half moved over another shows.
std::string SubjectOf(LONG k)
{
    const int s = static_cast<int>(k % Subjects);
    return "Recording " + std::to_string(s) + " " +
           std::string(static_cast<size_t>(s * 97 % 600), static_cast<char>('a' + s % 26));
}

UINT32 CrcOf(LONG k)
{
    return 0x5000u + static_cast<UINT32>(k % Subjects);
}

// Recording k is entry k % Subjects sent at TimeBase + k. The entries are
// made beforehand: a thread killed inside the allocator would leave the
// heap locked for the rest of the process.
struct Recorder
{
    SendHistory *pHistory = nullptr;
    std::vector<std::unique_ptr<TestEntry>> entries;
    volatile LONG nNext = 0; // recordings whose Append returned

    // Recordings nNext to nEnd - 1 under one hold of the mutex, so that a
    // kill falls inside the recordings rather than in the waits for the
    // mutex (Wine ends a thread only once it is out of a system call).
    bool Record(LONG nEnd)
    {
        if (!pHistory->StatsMutex().WaitAcquired(INFINITE, nullptr))
            return false;
        for (LONG k = nNext; k < nEnd; ++k) {
            HistoryEntry entry = *entries[k % Subjects];
            entry.tSent = TimeBase + static_cast<INT32>(k);
            pHistory->Append(&entry);
            nNext = k + 1;
        }
        pHistory->StatsMutex().Release();
        return true;
    }
};

DWORD WINAPI RecordUntilKilled(void *pv)
{
    return static_cast<Recorder *>(pv)->Record(MaxRecordings) ? 0 : 1;
}

// The slots hold recordings nNewest - 19 to nNewest, each whole, where
// nNewest is the last recording that returned or the one after it.
bool LastTwentyAreWhole(const SendHistory &history, LONG nReturned, LONG *pnNewest, std::string *pWhy)
{
    const INT32 nCount = history.Header()->nCount;
    if (nCount != kHistoryCapacity) {
        *pWhy = "count " + std::to_string(nCount);
        return false;
    }
    const HistorySlot *pSlots = history.Slots();
    const LONG nNewest = pSlots[kHistoryCapacity - 1].tSent - TimeBase;
    if (nNewest != nReturned - 1 && nNewest != nReturned) {
        *pWhy = "the newest slot holds recording " + std::to_string(nNewest);
        return false;
    }
    for (int i = 0; i < kHistoryCapacity; ++i) {
        const HistorySlot &slot = pSlots[i];
        const LONG k = nNewest - (kHistoryCapacity - 1) + i;
        const std::string subject = SubjectOf(k);
        const std::string where = "slot " + std::to_string(i) + " (recording " + std::to_string(k) + "): ";
        if (slot.tSent != TimeBase + k) {
            *pWhy = where + "time " + std::to_string(slot.tSent);
            return false;
        }
        if (slot.nSubjectLen != subject.size() || slot.dwBodyCrc != CrcOf(k) ||
            std::memcmp(slot.szSubject, subject.data(), subject.size()) != 0 ||
            !AllZero(slot.szSubject + subject.size(), kHistorySubjectSize - subject.size())) {
            *pWhy = where + "not the e-mail recorded at that time";
            return false;
        }
    }
    *pnNewest = nNewest;
    return true;
}

} // namespace

TEST(InterruptedChange, WriterKilledAnywhereInARecordingLeavesTheLastTwentyWhole)
{
    // Names of this test's own: the process's real history stays out of it.
    const std::string stem = "rg_interrupted_" + std::to_string(GetCurrentProcessId());
    const std::string regionName = stem + "_region";
    SendHistory history(regionName.c_str(), (stem + "_mutex").c_str());
    ASSERT_TRUE(history.OpenRegion());
    const ScopedHandle journal(OpenFileMappingA(FILE_MAP_READ, FALSE, (regionName + kHistoryJournalSuffix).c_str()));
    ASSERT_TRUE(journal) << "the journal beside the region was not made";

    Recorder recorder;
    recorder.pHistory = &history;
    for (LONG s = 0; s < Subjects; ++s)
        recorder.entries.emplace_back(new TestEntry(SubjectOf(s), CrcOf(s), 0));
    ASSERT_TRUE(recorder.Record(kHistoryCapacity));

    std::mt19937 rng(20270102);
    int nInterrupted = 0;
    for (int t = 0; t < Trials; ++t) {
        const ScopedHandle thread(CreateThread(nullptr, 0, RecordUntilKilled, &recorder, 0, nullptr));
        ASSERT_TRUE(thread);
        Sleep(1 + rng() % 3);
        ASSERT_TRUE(TerminateThread(thread.Get(), 1));
        ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(thread.Get(), DeathWithinMs));

        ASSERT_TRUE(history.StatsMutex().WaitAcquired(DeathWithinMs, nullptr));
        if (history.CompleteInterruptedChange())
            ++nInterrupted;
        const LONG nReturned = recorder.nNext;
        LONG nNewest = -1;
        std::string why;
        const bool bWhole = LastTwentyAreWhole(history, nReturned, &nNewest, &why);
        history.StatsMutex().Release();
        ASSERT_TRUE(bWhole) << "kill " << t + 1 << ", after " << nReturned << " recordings returned: " << why;
        recorder.nNext = nNewest + 1;
    }
    std::printf("%d of %d kills fell inside a change to the history\n", nInterrupted, Trials);
    EXPECT_GT(nInterrupted, 0) << "no kill fell inside a change; the run proved nothing";
}
