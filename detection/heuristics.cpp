#include "detection/send_history.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "detection/history_lock.h"
#include "detection/history_tests.h"

namespace ravelgate {

bool SendHistory::Evaluate(const EmailInfo *info, const DetectionSettings *settings, INT32 *pReason, INT32 bQueryOnly)
{
    // Both pointers are required; without them there is nothing to judge
    // by and nowhere to say why.
    if (!info || !settings || !pReason)
        return false;
    HistoryEntry *entry = static_cast<HistoryEntry *>(std::calloc(1, sizeof(HistoryEntry)));
    if (!entry)
        return false;
    MakeEntry(entry, info);

    *pReason = ReasonNone;
    entry->dwBodyCrc = BodyChecksum(entry->pszBody, entry->nBodyLen);

    // A stats mutex that cannot be had in time leaves this e-mail without
    // the history: the rate and similar-mail tests do not fire, the
    // recipient test still can, and nothing is recorded. Each history test
    // takes the mutex on its own.
    HistoryAccess access;
    const bool bFired = FirstFiringTest(
        entry, settings, pReason, [&] { return TestRate(entry, settings, &access); },
        [&] { return TestPattern(entry, settings, &access); });

    // Recorded whatever the outcome, and before any alert, so the user's
    // answer cannot take it out of the history.
    if (OpenRegion() && !bQueryOnly) {
        HistoryLock lock(m_StatsMutex, &access);
        if (lock.Owned())
            Append(entry);
    }

    FreeEntry(entry);
    return bFired;
}

bool SendHistory::TestRate(const HistoryEntry *entry, const DetectionSettings *settings, HistoryAccess *pAccess)
{
    if (!OpenRegion())
        return false;
    HistoryLock lock(m_StatsMutex, pAccess);
    if (!lock.Owned() || !entry || !settings)
        return false;
    return RateTestOver(m_pSlots, UsedSlots(), entry, settings);
}

bool SendHistory::TestPattern(const HistoryEntry *entry, const DetectionSettings *settings, HistoryAccess *pAccess)
{
    if (!OpenRegion())
        return false;
    HistoryLock lock(m_StatsMutex, pAccess);
    if (!lock.Owned() || !entry || !settings)
        return false;
    return PatternTestOver(m_pSlots, UsedSlots(), entry, settings);
}

bool SendHistory::TestRecipients(const HistoryEntry *entry, const DetectionSettings *settings)
{
    return RecipientTestOf(entry, settings);
}

UINT32 SendHistory::CountMatches(const char *pszFirst, UINT32 nFirstLen, const char *pszSecond, UINT32 nSecondLen)
{
    return CountEqualPositions(pszFirst, nFirstLen, pszSecond, nSecondLen);
}

void SendHistory::SecondsBetween(INT32 tStored, INT32 tNew, UINT32 *pnSeconds)
{
    if (!pnSeconds || tStored == 0 || tNew == 0)
        return;
    const INT32 nDiff = static_cast<INT32>(static_cast<UINT32>(tNew) - static_cast<UINT32>(tStored));
    *pnSeconds = static_cast<UINT32>(std::fabs(static_cast<double>(nDiff)));
}

UINT32 SendHistory::BodyChecksum(const char *pszText, UINT32 nLen)
{
    UINT32 dwCrc = 0;
    UpdateCrc32(pszText, nLen, &dwCrc);
    return dwCrc;
}

UINT32 SendHistory::StoredSubjectLength(const HistorySlot *slot)
{
    return ComparableSubjectLength(slot, static_cast<UINT32>(kHistorySubjectSize));
}

} // namespace ravelgate
