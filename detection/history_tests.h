// The history tests over any run of slots: the shared region read under its
// mutex, a copy of it, or a private history. Whoever owns the slots holds
// whatever lock they need; these functions only read.
#pragma once

#include <windows.h>

#include <ravelgate/ravelgate.h>

#include "detection/detection_settings.h"
#include "detection/history_region.h"

namespace ravelgate {

struct HistoryEntry;

// What the send-rate test looked at, for a person asking why.
struct RateFigures
{
    int nStored = 0;         // e-mails in the history
    UINT32 nRateCount = 0;   // N: e-mails, this one included
    UINT32 nRateSeconds = 0; // T
    int nComparedSlot = -1;  // slot whose time was compared; -1 when none
    INT32 tCompared = 0;     // its send time
    UINT32 nSeconds = 0;     // seconds between it and the new e-mail
    int bFired = 0;
};

// What the similar-mail test looked at.
struct PatternFigures
{
    int nStored = 0;
    int nLike = 0;            // slots counted as like the new e-mail
    int nSameBody = 0;        // of those, by equal body checksums
    int nBestSlot = -1;       // slot with the best subject match; -1 when none compared
    UINT32 nBestEqual = 0;    // equal positions of that match
    UINT32 nBestCompared = 0; // positions compared
    int bFired = 0;
};

// Each returns true when the test fires. With pFigures the test looks at every
// slot (no early answer) and fills the figures; the answer is the same.
bool RateTestOver(const HistorySlot *pSlots, int nUsed, const HistoryEntry *entry, const DetectionSettings *settings,
                  RateFigures *pFigures = nullptr);
bool PatternTestOver(const HistorySlot *pSlots, int nUsed, const HistoryEntry *entry, const DetectionSettings *settings,
                     PatternFigures *pFigures = nullptr);
bool RecipientTestOf(const HistoryEntry *entry, const DetectionSettings *settings);

// Bytes of a stored subject that may be compared, at most nLimit: the text
// before its first zero byte, inside its field, never more than it claims.
UINT32 ComparableSubjectLength(const HistorySlot *slot, UINT32 nLimit);

// A to Z folded, position by position, no alignment.
UINT32 CountEqualPositions(const char *pszFirst, UINT32 nFirstLen, const char *pszSecond, UINT32 nSecondLen);

// The fixed order of the tests: send rate, similar e-mails, recipients; the
// first that fires gives the reason. rate() and pattern() run the two
// history tests over whatever history the caller judges against, so every
// owner of a history decides in the same order.
template <class RateTest, class PatternTest>
bool FirstFiringTest(const HistoryEntry *entry, const DetectionSettings *settings, INT32 *pReason, RateTest rate,
                     PatternTest pattern)
{
    *pReason = ReasonNone;
    if (settings->bRateCheck && rate()) {
        *pReason = ReasonSendRate;
        return true;
    }
    if (settings->bPatternCheck && pattern()) {
        *pReason = ReasonSimilarMails;
        return true;
    }
    if (settings->bRecipientCheck && RecipientTestOf(entry, settings)) {
        *pReason = ReasonTooManyRecipients;
        return true;
    }
    return false;
}

} // namespace ravelgate
