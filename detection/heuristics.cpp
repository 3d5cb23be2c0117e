#include "detection/send_history.h"

#include <cmath>
#include <cstdlib>

#include "detection/history_lock.h"

namespace {

inline BYTE FoldAsciiCase(BYTE b)
{
    return (b >= 'A' && b <= 'Z') ? static_cast<BYTE>(b - 'A' + 'a') : b;
}

} // namespace

int SendHistory::Evaluate(const EmailInfo *info, const DetectionSettings *settings,
                          INT32 *pReason, INT32 bQueryOnly)
{
    // Both pointers are required; without them there is nothing to judge
    // by and nowhere to say why.
    if (!info || !settings || !pReason)
        return 0;
    HistoryEntry *entry = static_cast<HistoryEntry *>(std::calloc(1, sizeof(HistoryEntry)));
    if (!entry)
        return 0;
    MakeEntry(entry, info);

    *pReason = 0;
    entry->dwBodyCrc = BodyChecksum(entry->pszBody, entry->nBodyLen);

    int bFired = 0;
    if (settings->bRateCheck && TestRate(entry, settings)) {
        *pReason = 2;
        bFired = 1;
    } else if (settings->bPatternCheck && TestPattern(entry, settings)) {
        *pReason = 1;
        bFired = 1;
    } else if (settings->bRecipientCheck && TestRecipients(entry, settings)) {
        *pReason = 3;
        bFired = 1;
    }

    // Recorded whatever the outcome, and before any alert, so the user's
    // answer cannot take it out of the history.
    if (OpenRegion() == 1 && !bQueryOnly) {
        HistoryLock lock(m_StatsMutex);
        if (lock.Owned()) {
            try {
                Append(entry);
            } catch (...) {
            }
        }
    }

    FreeEntry(entry);
    return bFired;
}

int SendHistory::TestRate(const HistoryEntry *entry, const DetectionSettings *settings)
{
    if (OpenRegion() == 0)
        return 0;
    HistoryLock lock(m_StatsMutex);
    if (!lock.Owned() || !entry || !settings)
        return 0;
    try {
        const int n = UsedSlots();
        if (n <= 0)
            return 0;
        const UINT32 nRateCount = static_cast<UINT32>(settings->nRateCount);
        if (static_cast<UINT32>(n) < nRateCount - 1)
            return 0;
        // 0 <= k <= n here. With N = 1 the slot after the newest stands for
        // "no earlier e-mail needed": while it is an empty slot its time 0
        // makes the test fire, and a full history, where that slot would lie
        // past the region, fires the same way without reading anything.
        const UINT32 k = static_cast<UINT32>(n) - nRateCount + 1;
        UINT32 nSeconds = 0;
        if (k < static_cast<UINT32>(HistoryCapacity))
            SecondsBetween(m_pSlots[k].tSent, entry->tSent, &nSeconds);
        return nSeconds <= static_cast<UINT32>(settings->nRateSeconds) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int SendHistory::TestPattern(const HistoryEntry *entry, const DetectionSettings *settings)
{
    if (OpenRegion() == 0)
        return 0;
    HistoryLock lock(m_StatsMutex);
    if (!lock.Owned() || !entry || !settings)
        return 0;
    try {
        const int n = UsedSlots();
        int nLike = 0;
        for (int i = 0; i < n; ++i) {
            const HistorySlot &slot = m_pSlots[i];
            const UINT32 nStoredLen = StoredSubjectLength(&slot);
            if (slot.dwBodyCrc == entry->dwBodyCrc) {
                ++nLike;
            } else if (nStoredLen == 0 && entry->nSubjectLen == 0) {
                ++nLike;
            } else if (nStoredLen == 0 || entry->nSubjectLen == 0) {
                // one subject empty: not like
            } else {
                const UINT32 m = CountMatches(slot.szSubject, nStoredLen, entry->pszSubject,
                                              entry->nSubjectLen);
                const UINT32 s = nStoredLen < entry->nSubjectLen ? nStoredLen : entry->nSubjectLen;
                // m / s >= 85 %, exactly: on x87 the quotient is kept in
                // extended precision and lands beside the threshold.
                if (20ull * m >= 17ull * s)
                    ++nLike;
            }
        }
        // More than 60 % like, in integers for the same reason (6 of 10 must
        // not fire).
        return (n > 0 && nLike > 0 && 5 * nLike > 3 * n) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int SendHistory::TestRecipients(const HistoryEntry *entry, const DetectionSettings *settings)
{
    if (!entry || !settings)
        return 0;
    return (entry->nRecipients > 0 &&
            static_cast<UINT32>(entry->nRecipients) >= static_cast<UINT32>(settings->nRecipientLimit))
               ? 1
               : 0;
}

UINT32 SendHistory::CountMatches(const char *pszFirst, UINT32 nFirstLen, const char *pszSecond,
                                 UINT32 nSecondLen)
{
    if (!pszFirst || !pszSecond)
        return 0;
    const UINT32 nLen = nFirstLen < nSecondLen ? nFirstLen : nSecondLen;
    UINT32 nMatches = 0;
    for (UINT32 i = 0; i < nLen; ++i) {
        if (FoldAsciiCase(static_cast<BYTE>(pszFirst[i])) ==
            FoldAsciiCase(static_cast<BYTE>(pszSecond[i])))
            ++nMatches;
    }
    return nMatches;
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
    // Read once; the slot lives in memory other processes write.
    const UINT32 nClaimed = *static_cast<const volatile UINT32 *>(&slot->nSubjectLen);
    UINT32 nText = 0;
    while (nText < static_cast<UINT32>(HistorySubjectSize) && nText < nClaimed &&
           slot->szSubject[nText] != '\0')
        ++nText;
    return nText;
}
