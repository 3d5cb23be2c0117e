#include "detection/history_journal.h"

#include <cstring>

namespace ravelgate {

namespace {

// A locked exchange: no store of the slots before it can be moved behind it
// by the compiler or seen after it by another processor.
void Publish(volatile LONG *pnTarget, LONG nValue)
{
    InterlockedExchange(pnTarget, nValue);
}

void SetCount(HistoryHeader *pHeader, int nCount)
{
    Publish(reinterpret_cast<volatile LONG *>(&pHeader->nCount), nCount);
}

bool JournalIsSound(LONG nChange, LONG nBefore, LONG nMoved)
{
    if (nChange != kChangeAppend && nChange != kChangeDrop && nChange != kChangeClear)
        return false;
    if (nBefore < 0 || nBefore > kHistoryCapacity)
        return false;
    return nMoved >= 0 && nMoved <= (nBefore > 0 ? nBefore - 1 : 0);
}

// Carries out the change the journal names from where it stands. Every step
// writes values taken from the journal and from slots no earlier step has
// overwritten, so a step cut short by a death is simply done again.
void Carry(HistoryHeader *pHeader, HistorySlot *pSlots, HistoryJournal *pJournal)
{
    // Read once: the journal lives in memory other processes can write.
    const LONG nChange = pJournal->nChange;
    const LONG nBefore = pJournal->nCountBefore;
    const LONG nMoved = pJournal->nMoved;
    if (!JournalIsSound(nChange, nBefore, nMoved) || nChange == kChangeClear) {
        std::memset(pSlots, 0, kHistoryCapacity * sizeof(HistorySlot));
        SetCount(pHeader, 0);
    } else {
        const bool bDrop = nChange == kChangeDrop ? nBefore > 0 : nBefore == kHistoryCapacity;
        int nFree = nBefore;
        if (bDrop) {
            // One slot at a time, each step marked once whole: slot j + 1 is
            // overwritten only by the step after, so the source of a step
            // cut short is still there to copy again.
            for (LONG j = nMoved; j + 1 < nBefore; ++j) {
                std::memcpy(&pSlots[j], &pSlots[j + 1], sizeof(HistorySlot));
                Publish(&pJournal->nMoved, j + 1);
            }
            nFree = nBefore - 1;
        }
        if (nChange == kChangeAppend) {
            std::memcpy(&pSlots[nFree], &pJournal->staged, sizeof(HistorySlot));
            SetCount(pHeader, nFree + 1);
        } else if (bDrop) {
            std::memset(&pSlots[nFree], 0, sizeof(HistorySlot));
            SetCount(pHeader, nFree);
        }
    }
    Publish(&pJournal->nChange, kChangeNone);
}

} // namespace

void ChangeHistory(HistoryHeader *pHeader, HistorySlot *pSlots, HistoryJournal *pJournal, HistoryChange change,
                   int nCountBefore)
{
    pJournal->nCountBefore = nCountBefore;
    pJournal->nMoved = 0;
    // Named last: a death before this leaves the history as it was.
    Publish(&pJournal->nChange, change);
    Carry(pHeader, pSlots, pJournal);
}

bool CompleteHistoryChange(HistoryHeader *pHeader, HistorySlot *pSlots, HistoryJournal *pJournal)
{
    if (pJournal->nChange == kChangeNone)
        return false;
    Carry(pHeader, pSlots, pJournal);
    return true;
}

} // namespace ravelgate
