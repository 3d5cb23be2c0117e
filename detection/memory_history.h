// A history of one process only, in the region's own format: a copy of the
// shared history to judge against without touching it, or a private
// history that a whole mailbox is replayed through.
#pragma once

#include <windows.h>

#include <memory>

#include "detection/history_tests.h"
#include "detection/send_history.h"

namespace ravelgate {

// What each test made of one e-mail, fired or not.
struct EvaluationFigures
{
    RateFigures rate;
    PatternFigures pattern;
    int bRecipientsFired = 0;
    INT32 nRecipients = 0;
    UINT32 nRecipientLimit = 0;
};

class MemoryHistory
{
public:
    MemoryHistory();

    // Takes a copy of the shared region as the module would judge it: a
    // count that no process of ours writes means an empty history, as the
    // module's repair makes it.
    void Load(const HistoryImage &image);
    void Clear();

    int Count() const { return m_pImage->header.nCount; }
    const HistorySlot *Slots() const { return m_pImage->slots; }
    const HistoryImage &Image() const { return *m_pImage; }

    // Records the entry as the newest, dropping the oldest when full.
    void Append(const HistoryEntry &entry);

    // As the module judges an e-mail (the same tests in the same order):
    // True when a test fired, *pReason the first. With bRecord the entry is
    // then recorded. With pFigures every test runs, so each can be shown.
    // The entry's dwBodyCrc must be set.
    bool EvaluateEntry(const HistoryEntry &entry, const DetectionSettings &settings, INT32 *pReason, bool bRecord,
                       EvaluationFigures *pFigures = nullptr);
    // The same without recording.
    bool Judge(const HistoryEntry &entry, const DetectionSettings &settings, INT32 *pReason,
               EvaluationFigures *pFigures = nullptr) const;

private:
    std::unique_ptr<HistoryImage> m_pImage;
};

// A HistoryEntry over the texts of an EmailInfo, without copies: valid as
// long as the EmailInfo is. The body checksum is filled.
HistoryEntry EntryViewOf(const EmailInfo &info);

} // namespace ravelgate
