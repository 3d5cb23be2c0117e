#include "detection/history_tests.h"

#include <cstring>

#include "detection/send_history.h"

namespace ravelgate {

namespace {

inline BYTE FoldAsciiCase(BYTE b)
{
    return (b >= 'A' && b <= 'Z') ? static_cast<BYTE>(b - 'A' + 'a') : b;
}

// The subjects are compared four bytes at a time: the similar-mail test runs
// with the stats mutex held, and every other process's e-mail waits for it.
inline UINT32 Load4(const char *p)
{
    UINT32 v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// A to Z to a to z in each byte, every other byte value as it is. No byte
// carries into the next: each sum stays below 0x100.
inline UINT32 FoldAsciiCase4(UINT32 v)
{
    const UINT32 low = v & 0x7F7F7F7Fu;
    const UINT32 atLeastA = low + 0x3F3F3F3Fu; // top bit set from 'A' (0x41) up
    const UINT32 aboveZ = low + 0x25252525u;   // top bit set from '[' (0x5B) up
    const UINT32 upper = atLeastA & ~aboveZ & ~v & 0x80808080u;
    return v | (upper >> 2);
}

// How many of the four bytes of x are not zero.
inline UINT32 NonZeroBytes4(UINT32 x)
{
    const UINT32 top = (((x & 0x7F7F7F7Fu) + 0x7F7F7F7Fu) | x) & 0x80808080u;
    return ((top >> 7) * 0x01010101u) >> 24;
}

// Whether at most nAllowed of the first nLen positions differ, A to Z folded.
// Stops as soon as the answer is known: more than nAllowed differences seen,
// or too few positions left to exceed nAllowed.
bool AtMostDifferences(const char *pFirst, const char *pSecond, UINT32 nLen, UINT32 nAllowed)
{
    UINT32 nDiffer = 0;
    UINT32 i = 0;
    for (; i + 4 <= nLen; i += 4) {
        nDiffer += NonZeroBytes4(FoldAsciiCase4(Load4(pFirst + i)) ^ FoldAsciiCase4(Load4(pSecond + i)));
        if (nDiffer > nAllowed)
            return false;
        if (nDiffer + (nLen - i - 4) <= nAllowed)
            return true;
    }
    for (; i < nLen; ++i) {
        if (FoldAsciiCase(static_cast<BYTE>(pFirst[i])) != FoldAsciiCase(static_cast<BYTE>(pSecond[i])) &&
            ++nDiffer > nAllowed)
            return false;
    }
    return true;
}

// m of s positions equal is like from 85 % on, in integers (on x87 the
// quotient is kept in extended precision and lands beside the threshold):
// 20 m >= 17 s, that is at most 3 s / 20, rounded down, unequal positions.
// Same answer as counting every equal position, reading no further than the
// answer needs.
bool SubjectsAlike(const char *pszFirst, UINT32 nFirstLen, const char *pszSecond, UINT32 nSecondLen)
{
    const UINT32 s = nFirstLen < nSecondLen ? nFirstLen : nSecondLen;
    if (!pszFirst || !pszSecond)
        return s == 0; // nothing counted: 0 equal positions
    return AtMostDifferences(pszFirst, pszSecond, s, static_cast<UINT32>(3ull * s / 20));
}

UINT32 ComparableLengthOf(const HistorySlot *slot, UINT32 nLimit)
{
    // Read once; the slot lives in memory other processes write.
    const UINT32 nClaimed = *static_cast<const volatile UINT32 *>(&slot->nSubjectLen);
    UINT32 nBound = static_cast<UINT32>(kHistorySubjectSize);
    if (nClaimed < nBound)
        nBound = nClaimed;
    if (nLimit < nBound)
        nBound = nLimit;
    const char *pText = slot->szSubject;
    UINT32 n = 0;
    for (; n + 4 <= nBound; n += 4) {
        const UINT32 v = Load4(pText + n);
        if ((v - 0x01010101u) & ~v & 0x80808080u)
            break; // a zero byte in these four
    }
    while (n < nBound && pText[n] != '\0')
        ++n;
    return n;
}

} // namespace

UINT32 ComparableSubjectLength(const HistorySlot *slot, UINT32 nLimit)
{
    return ComparableLengthOf(slot, nLimit);
}

UINT32 CountEqualPositions(const char *pszFirst, UINT32 nFirstLen, const char *pszSecond, UINT32 nSecondLen)
{
    if (!pszFirst || !pszSecond)
        return 0;
    const UINT32 nLen = nFirstLen < nSecondLen ? nFirstLen : nSecondLen;
    UINT32 nMatches = 0;
    for (UINT32 i = 0; i < nLen; ++i) {
        if (FoldAsciiCase(static_cast<BYTE>(pszFirst[i])) == FoldAsciiCase(static_cast<BYTE>(pszSecond[i])))
            ++nMatches;
    }
    return nMatches;
}

bool RateTestOver(const HistorySlot *pSlots, int nUsed, const HistoryEntry *entry, const DetectionSettings *settings,
                  RateFigures *pFigures)
{
    if (!entry || !settings)
        return false;
    const int n = nUsed;
    const UINT32 nRateCount = static_cast<UINT32>(settings->nRateCount);
    if (pFigures) {
        pFigures->nStored = n;
        pFigures->nRateCount = nRateCount;
        pFigures->nRateSeconds = static_cast<UINT32>(settings->nRateSeconds);
    }
    if (n <= 0)
        return false;
    if (static_cast<UINT32>(n) < nRateCount - 1)
        return false;
    // 0 <= k <= n here. With N = 1 the slot after the newest stands for
    // "no earlier e-mail needed": while it is an empty slot its time 0
    // makes the test fire, and a full history, where that slot would lie
    // past the region, fires the same way without reading anything.
    const UINT32 k = static_cast<UINT32>(n) - nRateCount + 1;
    UINT32 nSeconds = 0;
    INT32 tCompared = 0;
    if (k < static_cast<UINT32>(kHistoryCapacity)) {
        tCompared = pSlots[k].tSent;
        SendHistory::SecondsBetween(tCompared, entry->tSent, &nSeconds);
    }
    const bool bFired = nSeconds <= static_cast<UINT32>(settings->nRateSeconds);
    if (pFigures) {
        pFigures->nComparedSlot = k < static_cast<UINT32>(kHistoryCapacity) ? static_cast<int>(k) : -1;
        pFigures->tCompared = tCompared;
        pFigures->nSeconds = nSeconds;
        pFigures->bFired = bFired;
    }
    return bFired;
}

bool PatternTestOver(const HistorySlot *pSlots, int nUsed, const HistoryEntry *entry, const DetectionSettings *settings,
                     PatternFigures *pFigures)
{
    if (!entry || !settings)
        return false;
    const int n = nUsed;
    const UINT32 nNewLen = entry->nSubjectLen;
    int nLike = 0;
    for (int i = 0; i < n; ++i) {
        const HistorySlot &slot = pSlots[i];
        if (slot.dwBodyCrc == entry->dwBodyCrc) {
            ++nLike;
            if (pFigures)
                ++pFigures->nSameBody;
        } else {
            // Never more than the new subject's length is compared; with
            // no new subject one byte tells whether the stored one is empty.
            const UINT32 nStoredLen = ComparableLengthOf(&slot, nNewLen ? nNewLen : 1);
            if (nStoredLen == 0 && nNewLen == 0) {
                ++nLike;
            } else if (nStoredLen == 0 || nNewLen == 0) {
                // one subject empty: not like
            } else if (SubjectsAlike(slot.szSubject, nStoredLen, entry->pszSubject, nNewLen)) {
                ++nLike;
            }
        }
        if (pFigures) {
            // The numbers a person reads: every stored subject against the
            // new one, whether or not its body already decided.
            const UINT32 nStoredLen = ComparableLengthOf(&slot, nNewLen);
            const UINT32 s = nStoredLen < nNewLen ? nStoredLen : nNewLen;
            if (s > 0) {
                const UINT32 m = CountEqualPositions(slot.szSubject, nStoredLen, entry->pszSubject, nNewLen);
                // m / s above the best so far, in integers.
                if (pFigures->nBestSlot < 0 ||
                    static_cast<UINT64>(m) * pFigures->nBestCompared > static_cast<UINT64>(pFigures->nBestEqual) * s) {
                    pFigures->nBestSlot = i;
                    pFigures->nBestEqual = m;
                    pFigures->nBestCompared = s;
                }
            }
            continue;
        }
        // Settled once more than 60 % are like already, or once the
        // slots left could not get there any more.
        const int nLeft = n - 1 - i;
        if (5 * nLike > 3 * n)
            return true;
        if (5 * (nLike + nLeft) <= 3 * n)
            return false;
    }
    // More than 60 % like, in integers for the same reason (6 of 10 must
    // not fire).
    const bool bFired = (n > 0 && nLike > 0 && 5 * nLike > 3 * n);
    if (pFigures) {
        pFigures->nStored = n;
        pFigures->nLike = nLike;
        pFigures->bFired = bFired;
    }
    return bFired;
}

bool RecipientTestOf(const HistoryEntry *entry, const DetectionSettings *settings)
{
    if (!entry || !settings)
        return false;
    return (entry->nRecipients > 0 &&
            static_cast<UINT32>(entry->nRecipients) >= static_cast<UINT32>(settings->nRecipientLimit))
               ? 1
               : 0;
}

} // namespace ravelgate
