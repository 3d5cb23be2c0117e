// The change to the shared history that is under way, kept in a small region
// beside the history's own. A process can die at any instruction while it
// owns the stats mutex, and no order of writes makes a move of 19 slots in
// place look whole at every instant: so the history is changed only from
// what this record says, in steps that may be done twice, and whoever owns
// the mutex next finishes what the dead owner began.
#pragma once

#include <windows.h>

#include "detection/history_region.h"

namespace ravelgate {

// The journal of a history region is named after it: the module's own is
// "RAVELGATEALERT_MMF_DATA_JOURNAL".
constexpr const char *kHistoryJournalSuffix = "_JOURNAL";

enum HistoryChange : LONG
{
    kChangeNone = 0,
    kChangeAppend = 1, // drop the oldest if the history is full, then add the staged slot
    kChangeDrop = 2,   // drop the oldest
    kChangeClear = 3   // empty the history
};

#pragma pack(push, 4)
struct HistoryJournal
{
    volatile LONG nChange;      // a HistoryChange; kChangeNone between changes
    volatile LONG nCountBefore; // the history's count when the change began, 0 to 20
    volatile LONG nMoved;       // slots the drop has moved down one place so far
    LONG reserved;              // zero
    HistorySlot staged;         // the slot an append adds, whole before nChange names it
};
#pragma pack(pop)

static_assert(sizeof(HistoryJournal) == 16 + sizeof(HistorySlot), "journal layout");

constexpr DWORD kHistoryJournalSize = sizeof(HistoryJournal);

// With the stats mutex held and the slot to add (for an append) already in
// pJournal->staged: names the change, then carries it out.
void ChangeHistory(HistoryHeader *pHeader, HistorySlot *pSlots, HistoryJournal *pJournal, HistoryChange change,
                   int nCountBefore);

// With the stats mutex held: carries out what is left of a change whose
// writer died half way, and marks the journal idle. True when there was one.
// A journal no process of ours could have written leaves the history in an
// unknown state: it is then emptied, as an impossible count is.
bool CompleteHistoryChange(HistoryHeader *pHeader, HistorySlot *pSlots, HistoryJournal *pJournal);

} // namespace ravelgate
