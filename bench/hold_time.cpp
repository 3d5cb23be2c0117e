#include "hold_time.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "detection/history_lock.h"
#include "detection/send_history.h"
#include "history_state.h"

namespace bench {

namespace {

void FillWorstCase(SendHistory *pHistory)
{
    HistoryLock lock(pHistory->StatsMutex());
    std::memset(pHistory->Header(), 0, HistoryRegionSize);
    for (int i = 0; i < HistoryCapacity; ++i) {
        HistorySlot &slot = pHistory->Slots()[i];
        std::memset(slot.szSubject, 'a' + i % 3, HistorySubjectSize - 5);
        slot.nSubjectLen = HistorySubjectSize - 5;
        slot.dwBodyCrc = 0x10000u + i;
        slot.tSent = 1000 + i * 100;
    }
    pHistory->Header()->nCount = HistoryCapacity;
}

template <typename Fn>
Summary Time(int nRuns, Fn &&call)
{
    std::vector<double> samples;
    samples.reserve(nRuns);
    for (int i = 0; i < nRuns; ++i) {
        const LONGLONG tStart = Ticks();
        call(i);
        samples.push_back(TicksToMicroseconds(Ticks() - tStart));
    }
    return Summarise(samples);
}

// Keeps the comparisons from being optimised away.
volatile UINT32 nSink = 0;

} // namespace

bool MeasureHoldTimes(ReportTable *pTable, int nRuns)
{
    HistoryState state;
    if (!state.Open())
        return false;
    const std::vector<BYTE> saved = state.Snapshot();
    SendHistory *pHistory = SendHistory::Instance();
    NamedMutex &mutex = pHistory->StatsMutex();

    std::string subject(HistorySubjectSize - 5, 'a');
    HistoryEntry entry = {&subject[0], static_cast<UINT32>(subject.size()), nullptr, 0, 0x20000u, 1,
                          50000};
    const DetectionSettings settings = {1, 1, 1, 1, 2, 3, 1, 10};

    FillWorstCase(pHistory);
    // Side by side, run by run: the whole test, one bare turn of the mutex,
    // and what the test does between its wait and its release (every
    // stored subject compared with the new one), timed with the mutex held.
    // The same comparisons on random letters, as unlike e-mails have them:
    // equal positions then fall at random, which costs the loop more than
    // the long equal or unequal runs of the filled region.
    std::vector<HistorySlot> randomSlots(HistoryCapacity);
    std::string randomSubject(HistorySubjectSize - 5, 'a');
    UINT32 nState = 2463534242u;
    auto letter = [&nState] {
        nState ^= nState << 13;
        nState ^= nState >> 17;
        nState ^= nState << 5;
        return static_cast<char>('a' + nState % 26);
    };
    for (HistorySlot &slot : randomSlots) {
        std::memset(&slot, 0, sizeof(slot));
        for (size_t k = 0; k < randomSubject.size(); ++k)
            slot.szSubject[k] = letter();
        slot.nSubjectLen = static_cast<UINT32>(randomSubject.size());
    }
    for (char &c : randomSubject)
        c = letter();

    std::vector<double> wholeUs, turnUs, compareUs, randomUs;
    for (int i = 0; i < nRuns; ++i) {
        LONGLONG tStart = Ticks();
        pHistory->TestPattern(&entry, &settings);
        wholeUs.push_back(TicksToMicroseconds(Ticks() - tStart));

        tStart = Ticks();
        {
            HistoryLock lock(mutex);
        }
        turnUs.push_back(TicksToMicroseconds(Ticks() - tStart));

        HistoryLock lock(mutex);
        tStart = Ticks();
        UINT32 nAll = 0;
        for (int k = 0; k < HistoryCapacity; ++k) {
            const HistorySlot &slot = pHistory->Slots()[k];
            nAll += SendHistory::CountMatches(slot.szSubject, SendHistory::StoredSubjectLength(&slot),
                                              entry.pszSubject, entry.nSubjectLen);
        }
        compareUs.push_back(TicksToMicroseconds(Ticks() - tStart));

        tStart = Ticks();
        for (const HistorySlot &slot : randomSlots)
            nAll += SendHistory::CountMatches(slot.szSubject, SendHistory::StoredSubjectLength(&slot),
                                              randomSubject.data(),
                                              static_cast<UINT32>(randomSubject.size()));
        randomUs.push_back(TicksToMicroseconds(Ticks() - tStart));
        nSink = nSink + nAll;
    }
    const Summary whole = Summarise(wholeUs);
    const Summary turn = Summarise(turnUs);
    const Summary compare = Summarise(compareUs);
    const Summary random = Summarise(randomUs);

    // Recording into a full history: drop the oldest, move 19 slots, fill
    // the newest. The history stays full, so every run is that case.
    Summary append;
    {
        HistoryLock lock(mutex);
        append = Time(nRuns, [&](int i) {
            entry.dwBodyCrc = 0x30000u + i;
            pHistory->Append(&entry);
        });
    }

    state.Restore(saved);

    pTable->AddTimes("stats mutex", "similar-mail test, worst case: wait + hold + release", whole);
    pTable->AddTimes("stats mutex", "one wait + release, uncontended", turn);
    pTable->Add("stats mutex", "held by the similar-mail test (difference of medians)",
                FormatMicroseconds(whole.dMedian - turn.dMedian), "", "");
    pTable->AddTimes("stats mutex", "held: 20 subject comparisons of 4095 bytes", compare);
    pTable->AddTimes("stats mutex", "held: the same, subjects of random letters", random);
    pTable->AddTimes("stats mutex", "held: recording into a full history", append);
    return true;
}

} // namespace bench
