/*
 * Judges e-mails against an image held in this process's own memory, so no stats mutex is taken
 * here. Load or Clear sets the starting state, then EvaluateEntry runs Judge and Append per
 * e-mail. Feed e-mails oldest first, since the rate test takes slot order for time order.
 */
#include "detection/memory_history.h"

#include <cstring>

namespace ravelgate {

// Plain new leaves the image's bytes indeterminate, so Clear must run before Count is read.
MemoryHistory::MemoryHistory() : m_pImage(new HistoryImage)
{
    Clear();
}

void MemoryHistory::Clear()
{
    std::memset(m_pImage.get(), 0, sizeof(HistoryImage));
}

void MemoryHistory::Load(const HistoryImage &image)
{
    std::memcpy(m_pImage.get(), &image, sizeof(HistoryImage));
    const INT32 nCount = m_pImage->header.nCount;
    // Append and the tests index slots by this count unchecked; 21 or -1 empties the image.
    if (nCount < 0 || nCount > kHistoryCapacity)
        Clear();
}

void MemoryHistory::Append(const HistoryEntry &entry)
{
    int i = m_pImage->header.nCount;
    if (i >= kHistoryCapacity) {
        // With 20 stored, slots 1 to 19 move down, the entry takes slot 19 and the count stays 20.
        std::memmove(&m_pImage->slots[0], &m_pImage->slots[1], (kHistoryCapacity - 1) * sizeof(HistorySlot));
        i = kHistoryCapacity - 1;
    }
    SendHistory::FillSlot(&m_pImage->slots[i], &entry);
    m_pImage->header.nCount = i + 1;
}

bool MemoryHistory::EvaluateEntry(const HistoryEntry &entry, const DetectionSettings &settings, INT32 *pReason,
                                  bool bRecord, EvaluationFigures *pFigures)
{
    // Judged before it is recorded, or the entry would match its own body checksum.
    const bool bFired = Judge(entry, settings, pReason, pFigures);
    if (bRecord)
        Append(entry);
    return bFired;
}

bool MemoryHistory::Judge(const HistoryEntry &entry, const DetectionSettings &settings, INT32 *pReason,
                          EvaluationFigures *pFigures) const
{
    const int n = Count();
    const HistorySlot *pSlots = Slots();
    const bool bFired = FirstFiringTest(
        &entry, &settings, pReason, [&] { return RateTestOver(pSlots, n, &entry, &settings); },
        [&] { return PatternTestOver(pSlots, n, &entry, &settings); });
    // Pass fresh figures: nSameBody is added to, not reset. Tests switched off in the settings are
    // run here too.
    if (pFigures) {
        RateTestOver(pSlots, n, &entry, &settings, &pFigures->rate);
        PatternTestOver(pSlots, n, &entry, &settings, &pFigures->pattern);
        pFigures->bRecipientsFired = RecipientTestOf(&entry, &settings);
        pFigures->nRecipients = entry.nRecipients;
        pFigures->nRecipientLimit = static_cast<UINT32>(settings.nRecipientLimit);
    }
    return bFired;
}

HistoryEntry EntryViewOf(const EmailInfo &info)
{
    HistoryEntry entry = {};
    entry.pszSubject = info.pszSubject;
    // A null text gets length 0, whatever the source claims, so nothing reads through it.
    entry.nSubjectLen = info.pszSubject ? info.nSubjectLen : 0;
    entry.pszBody = info.pszBody;
    entry.nBodyLen = info.pszBody ? info.nBodyLen : 0;
    entry.nRecipients = info.nRecipients;
    entry.tSent = info.tSent;
    entry.dwBodyCrc = SendHistory::BodyChecksum(entry.pszBody, entry.nBodyLen);
    return entry;
}

} // namespace ravelgate
