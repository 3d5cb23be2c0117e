// The process's owner of the shared send history, and the heuristics that
// judge an e-mail against it.
#pragma once

#include <windows.h>

#include <ravelgate/ravelgate.h>

#include "detection/detection_settings.h"
#include "detection/email_info.h"
#include "detection/history_journal.h"
#include "detection/history_region.h"
#include "support/spin_gate.h"
#include "support/named_mutex.h"
#include "support/unique_resource.h"

namespace ravelgate {

class HistoryAccess;

// Working copy of one e-mail for one evaluation.
struct HistoryEntry
{
    char *pszSubject;
    UINT32 nSubjectLen;
    char *pszBody;
    UINT32 nBodyLen;
    UINT32 dwBodyCrc;
    INT32 nRecipients;
    INT32 tSent;
};

// Running CRC-32 (reflected, table-driven, no inversion) over cb bytes.
void UpdateCrc32(const void *pBytes, UINT32 cb, UINT32 *pdwCrc);

class SendHistory
{
public:
    // The process-wide history, created on first use; null only when it
    // cannot be allocated.
    static SendHistory *Instance();
    // Closes everything and destroys the singleton; 1, the result
    // Ravelgate_UnInitialize hands to the host.
    static int Release();

    // An owner of the history under other names than the module's: a tool
    // or a test that must not share the module's region, or one that opens
    // it on purpose. The process's own history is Instance().
    SendHistory(const char *pszRegionName, const char *pszMutexName);

    bool OpenRegion();
    BOOL CloseRegion();

    // With the stats mutex held.
    bool Append(const HistoryEntry *entry);
    void DropOldest();

    bool MakeEntry(HistoryEntry *entry, const EmailInfo *info);
    static bool FillSlot(HistorySlot *slot, const HistoryEntry *entry);
    static void FreeEntry(HistoryEntry *entry);

    // True when a test fired; *pReason is the first test that fired.
    bool Evaluate(const EmailInfo *info, const DetectionSettings *settings, INT32 *pReason, INT32 bQueryOnly);
    // pAccess: the evaluation's standing with the stats mutex; null for a
    // test on its own.
    bool TestRate(const HistoryEntry *entry, const DetectionSettings *settings, HistoryAccess *pAccess = nullptr);
    bool TestPattern(const HistoryEntry *entry, const DetectionSettings *settings, HistoryAccess *pAccess = nullptr);
    static bool TestRecipients(const HistoryEntry *entry, const DetectionSettings *settings);
    static UINT32 CountMatches(const char *pszFirst, UINT32 nFirstLen, const char *pszSecond, UINT32 nSecondLen);
    static void SecondsBetween(INT32 tStored, INT32 tNew, UINT32 *pnSeconds);
    static UINT32 BodyChecksum(const char *pszText, UINT32 nLen);

    // Bytes of a stored subject that may be compared: never more than its
    // field holds before the first zero byte, whatever nSubjectLen claims.
    static UINT32 StoredSubjectLength(const HistorySlot *slot);

    // With the stats mutex held: finishes a change to the history that an
    // owner who died holding the mutex left half done; true when there was
    // one. Every reader and writer here does this before using the history.
    bool CompleteInterruptedChange();

    // Copies the region's bytes under the stats mutex, once a change left
    // half done is finished, without checking or repairing anything else:
    // true when copied.
    bool Snapshot(HistoryImage *pImage);
    // Empties the history under the stats mutex, as a repair does; true when
    // done, with the count it held (-1 when that count was no valid one).
    bool Clear(int *pnDropped);

    // True once after a repair of a count no process of ours writes, with
    // the count found: the caller reports it once the mutex is let go.
    bool TakeSpoiledCount(INT32 *pnCount);

    HistoryHeader *Header() const { return m_pHeader; }
    HistorySlot *Slots() const { return m_pSlots; }
    NamedMutex &StatsMutex() { return m_StatsMutex; }

    virtual ~SendHistory();

private:
    SendHistory(const SendHistory &) = delete;
    SendHistory &operator=(const SendHistory &) = delete;

    // With the stats mutex held: the number of used slots, after repairing a
    // count that no process of ours could have written.
    int UsedSlots();
    // Maps the journal named after the region, with the region's access list.
    void OpenJournal(SECURITY_ATTRIBUTES *pAttributes);

    // Set once, when the view is mapped; read without a lock from then on.
    HistoryHeader *volatile m_pHeader = nullptr;
    HistorySlot *m_pSlots = nullptr;
    ravelgate::ScopedHandle m_hMapping;
    NamedMutex m_StatsMutex;
    ravelgate::ScopedMappedView m_view;
    ravelgate::ScopedHandle m_hJournalMapping;
    ravelgate::ScopedMappedView m_journalView;
    // Without the shared journal a change is still made from a journal, but
    // one that dies with this process: nobody finishes it.
    HistoryJournal m_localJournal = {};
    HistoryJournal *m_pJournal = &m_localJournal;
    SpinGate m_RegionGate; // only until the region is open
    volatile LONG m_bSpoiledFound = 0;
    volatile LONG m_nSpoiledCount = 0;
    char m_szRegionName[MAX_PATH] = {};
};

} // namespace ravelgate
