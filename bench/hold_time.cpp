#include "hold_time.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "detection/history_lock.h"
#include "detection/send_history.h"
#include "history_state.h"
#include "pattern_history.h"

using namespace ravelgate;

namespace bench {

namespace {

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
volatile UINT32 g_nSink = 0;

} // namespace

bool MeasureHoldTimes(ReportTable *pTable, int nRuns)
{
    HistoryState state;
    if (!state.Open())
        return false;
    const std::vector<BYTE> saved = state.Snapshot();
    SendHistory *pHistory = SendHistory::Instance();
    NamedMutex &mutex = pHistory->StatsMutex();

    std::string subject = RandomLetters(2463534242u);
    HistoryEntry entry = {&subject[0], static_cast<UINT32>(subject.size()), nullptr, 0, 0x20000u, 1, 50000};
    const DetectionSettings settings = {1, 1, 1, 1, 2, 3, 1, 10};
    const std::vector<HistorySlot> undecided = UndecidedHistory(subject);
    const std::vector<HistorySlot> unlike = UnlikeHistory(88172645u);

    // Side by side, run by run: the test at its worst, the test on unlike
    // e-mails, one bare turn of the mutex, and for comparison the 20 full
    // counts of equal positions that the test made before it learned to
    // stop once its answer is settled.
    std::vector<double> worstUs, unlikeUs, turnUs, fullUs;
    int nFired = 0;
    for (int i = 0; i < nRuns; ++i) {
        PutHistory(undecided);
        LONGLONG tStart = Ticks();
        nFired += pHistory->TestPattern(&entry, &settings);
        worstUs.push_back(TicksToMicroseconds(Ticks() - tStart));

        PutHistory(unlike);
        tStart = Ticks();
        nFired += pHistory->TestPattern(&entry, &settings);
        unlikeUs.push_back(TicksToMicroseconds(Ticks() - tStart));

        tStart = Ticks();
        {
            HistoryLock lock(mutex);
        }
        turnUs.push_back(TicksToMicroseconds(Ticks() - tStart));

        UINT32 nAll = 0;
        tStart = Ticks();
        for (const HistorySlot &slot : unlike)
            nAll += SendHistory::CountMatches(slot.szSubject, SendHistory::StoredSubjectLength(&slot), entry.pszSubject,
                                              entry.nSubjectLen);
        fullUs.push_back(TicksToMicroseconds(Ticks() - tStart));
        g_nSink = g_nSink + nAll;
    }
    const Summary worst = Summarise(worstUs);
    const Summary unlikeTest = Summarise(unlikeUs);
    const Summary turn = Summarise(turnUs);
    const Summary full = Summarise(fullUs);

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

    pTable->AddTimes("stats mutex", "similar-mail test, 20 unlike e-mails: wait + hold + release", unlikeTest);
    pTable->AddTimes("stats mutex", "similar-mail test, worst case (all undecided to the last byte)", worst);
    pTable->AddTimes("stats mutex", "one wait + release, uncontended", turn);
    pTable->Add("stats mutex", "held by the similar-mail test, unlike e-mails (difference of medians)",
                FormatMicroseconds(unlikeTest.dMedian - turn.dMedian), "", "");
    pTable->Add("stats mutex", "held by the similar-mail test, worst case (difference of medians)",
                FormatMicroseconds(worst.dMedian - turn.dMedian), "", "");
    pTable->AddTimes("stats mutex", "for comparison: 20 full counts of 4095 bytes (CountMatches)", full);
    pTable->AddTimes("stats mutex", "held: recording into a full history", append);
    // Neither history may fire: both are built to stay below 60 % like.
    return nFired == 0;
}

} // namespace bench
