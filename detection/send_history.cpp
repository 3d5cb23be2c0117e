#include "detection/send_history.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "detection/history_lock.h"
#include "detection/lead_bytes.h"
#include "support/os_version.h"
#include "support/shared_object_security.h"

namespace ravelgate {

namespace {

SendHistory *volatile g_pInstance = nullptr;
// Two threads making the first call at once must not both create the
// singleton: the loser would leak its object, mapping and mutex handle.
SpinGate g_instanceGate;

// Copies at most nCount bytes, stopping at a zero byte; on a double-byte
// code page a lead byte whose trail byte lies beyond nCount is left out, so
// no half character is stored. One copy once the length is known.
void CopyTextBounded(char *pszDest, const char *pszSource, UINT32 nCount)
{
    const LeadBytes &lead = LeadBytes::Ansi();
    UINT32 nLen = 0;
    if (!lead.Any()) {
        nLen = static_cast<UINT32>(strnlen(pszSource, nCount));
    } else {
        while (nLen < nCount && pszSource[nLen] != '\0') {
            if (lead.IsLead(static_cast<BYTE>(pszSource[nLen]))) {
                if (nLen + 1 >= nCount || pszSource[nLen + 1] == '\0')
                    break;
                nLen += 2;
            } else {
                ++nLen;
            }
        }
    }
    std::memcpy(pszDest, pszSource, nLen);
}

// A copy of nLen bytes of pszText with a terminator; null when the text is
// missing or no memory is left.
char *CopyText(const char *pszText, UINT32 nLen)
{
    if (!pszText || nLen == 0xFFFFFFFFu)
        return nullptr;
    char *pszCopy = static_cast<char *>(std::malloc(nLen + 1));
    if (!pszCopy)
        return nullptr;
    std::memcpy(pszCopy, pszText, nLen);
    pszCopy[nLen] = '\0';
    return pszCopy;
}

} // namespace

SendHistory::SendHistory(const char *pszRegionName, const char *pszMutexName)
{
    lstrcpynA(m_szRegionName, pszRegionName, sizeof(m_szRegionName));
    m_StatsMutex.Create(pszMutexName, FALSE);
}

SendHistory::~SendHistory()
{
    m_StatsMutex.Close();
}

SendHistory *SendHistory::Instance()
{
    if (SendHistory *pHistory = g_pInstance)
        return pHistory;

    SpinGate::Scope scope(g_instanceGate);
    if (!g_pInstance) {
        SendHistory *pHistory = new (std::nothrow) SendHistory(kHistoryRegionName, kStatsMutexName);
        if (!pHistory)
            return nullptr;
        // When the region cannot be opened now, every later use tries again.
        pHistory->OpenRegion();
        g_pInstance = pHistory;
    }
    return g_pInstance;
}

// No gate: Release runs when no call of this process uses the history any
// more (at UnInitialize and at process detach), and a thread killed inside
// a gate must not make the process's exit wait for ever.
int SendHistory::Release()
{
    SendHistory *pHistory = g_pInstance;
    if (!pHistory)
        return 1;
    pHistory->m_StatsMutex.Close();
    pHistory->CloseRegion();
    delete pHistory;
    g_pInstance = nullptr;
    return 1;
}

bool SendHistory::OpenRegion()
{
    // Once the view is published it stays until Release: every later call
    // reads it without the gate, so a thread killed here holds nothing.
    if (m_pHeader)
        return true;
    // Two first calls at once would each map a view and one would leak.
    SpinGate::Scope scope(m_RegionGate);
    if (m_pHeader)
        return true;
    if (m_hMapping)
        return false; // the view could not be mapped: unavailable until Release

    SharedObjectSecurity security;
    SECURITY_ATTRIBUTES *pAttributes = nullptr;
    if (IsNt4OrLater() && security.Build())
        pAttributes = security.Attributes();

    m_hMapping.Attach(
        CreateFileMappingA(INVALID_HANDLE_VALUE, pAttributes, PAGE_READWRITE, 0, kHistoryRegionSize, m_szRegionName));
    if (!m_hMapping)
        m_hMapping.Attach(OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, m_szRegionName));
    if (!m_hMapping)
        return false;

    // The exact size, not "the whole section": a section of that name made
    // smaller by someone else then fails to map instead of letting us run
    // off its end.
    m_view.Attach(MapViewOfFile(m_hMapping.Get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kHistoryRegionSize));
    if (!m_view)
        return false;
    m_pSlots = reinterpret_cast<HistorySlot *>(static_cast<BYTE *>(m_view.Get()) + sizeof(HistoryHeader));
    OpenJournal(pAttributes);
    // Published last and whole: a thread that sees the header sees the slots.
    InterlockedExchangePointer(reinterpret_cast<void *volatile *>(&m_pHeader), m_view.Get());
    return true;
}

// No gate: called by Release (and tests), when no other call of the process
// uses the history.
BOOL SendHistory::CloseRegion()
{
    if (!m_view)
        return 0;
    m_pHeader = nullptr;
    m_pSlots = nullptr;
    m_pJournal = &m_localJournal;
    m_journalView.Reset();
    m_hJournalMapping.Reset();
    const BOOL bUnmapped = UnmapViewOfFile(m_view.Detach());
    m_hMapping.Reset();
    return bUnmapped;
}

void SendHistory::OpenJournal(SECURITY_ATTRIBUTES *pAttributes)
{
    char szName[MAX_PATH + 16] = {};
    lstrcpynA(szName, m_szRegionName, MAX_PATH);
    const int nLen = lstrlenA(szName);
    lstrcpynA(szName + nLen, kHistoryJournalSuffix, static_cast<int>(sizeof(szName)) - nLen);
    m_hJournalMapping.Attach(
        CreateFileMappingA(INVALID_HANDLE_VALUE, pAttributes, PAGE_READWRITE, 0, kHistoryJournalSize, szName));
    if (!m_hJournalMapping)
        m_hJournalMapping.Attach(OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, szName));
    // The exact size, as for the region: a smaller section of that name
    // fails to map and the changes stay journaled in this process.
    if (m_hJournalMapping)
        m_journalView.Attach(
            MapViewOfFile(m_hJournalMapping.Get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kHistoryJournalSize));
    m_pJournal = m_journalView ? static_cast<HistoryJournal *>(m_journalView.Get()) : &m_localJournal;
}

bool SendHistory::CompleteInterruptedChange()
{
    if (!m_pHeader)
        return false;
    return CompleteHistoryChange(m_pHeader, m_pSlots, m_pJournal);
}

int SendHistory::UsedSlots()
{
    CompleteInterruptedChange();
    // Read once: another process cannot be trusted to leave it alone, so
    // the value checked is the value used.
    const INT32 nCount = *static_cast<volatile INT32 *>(&m_pHeader->nCount);
    if (nCount >= 0 && nCount <= kHistoryCapacity)
        return nCount;
    // No process of ours writes such a count; what the slots hold is then
    // unknown, so the history starts again empty (the format is kept).
    InterlockedExchange(&m_nSpoiledCount, nCount);
    InterlockedExchange(&m_bSpoiledFound, 1);
    std::memset(m_pSlots, 0, kHistoryCapacity * sizeof(HistorySlot));
    m_pHeader->nCount = 0;
    return 0;
}

bool SendHistory::TakeSpoiledCount(INT32 *pnCount)
{
    if (!InterlockedExchange(&m_bSpoiledFound, 0))
        return false;
    *pnCount = m_nSpoiledCount;
    return true;
}

bool SendHistory::Append(const HistoryEntry *entry)
{
    if (!m_pHeader || !entry)
        return false;
    // The count is read once: another process could change it between
    // two reads and have us write past the last slot. The change works from
    // the journal's copy of it, whatever the header says later.
    const int nCount = UsedSlots();
    // The new slot is whole in the journal before the journal names the
    // change, and the history is changed only from there: a writer that
    // dies at any point leaves the history as it was or a change the next
    // owner of the mutex finishes, never a slot half moved or half written.
    FillSlot(&m_pJournal->staged, entry);
    ChangeHistory(m_pHeader, m_pSlots, m_pJournal, kChangeAppend, nCount);
    return true;
}

void SendHistory::DropOldest()
{
    if (!m_pHeader)
        return;
    // An empty history has nothing to drop.
    const int nCount = UsedSlots();
    if (nCount <= 0)
        return;
    ChangeHistory(m_pHeader, m_pSlots, m_pJournal, kChangeDrop, nCount);
}

bool SendHistory::MakeEntry(HistoryEntry *entry, const EmailInfo *info)
{
    if (!entry || !info)
        return false;
    std::memset(entry, 0, sizeof(*entry));
    if (info->pszSubject) {
        entry->pszSubject = CopyText(info->pszSubject, info->nSubjectLen);
        entry->nSubjectLen = entry->pszSubject ? info->nSubjectLen : 0;
    }
    if (info->pszBody) {
        entry->pszBody = CopyText(info->pszBody, info->nBodyLen);
        entry->nBodyLen = entry->pszBody ? info->nBodyLen : 0;
    }
    entry->nRecipients = info->nRecipients;
    entry->tSent = info->tSent;
    return true;
}

bool SendHistory::FillSlot(HistorySlot *slot, const HistoryEntry *entry)
{
    if (!slot || !entry)
        return false;
    std::memset(slot, 0, sizeof(*slot));
    if (entry->pszSubject) {
        // A subject is at most 4095 bytes; should one ever be longer, the
        // field still keeps its terminator.
        UINT32 nLen = entry->nSubjectLen;
        if (nLen > kHistorySubjectSize - 1)
            nLen = kHistorySubjectSize - 1;
        CopyTextBounded(slot->szSubject, entry->pszSubject, nLen);
        slot->nSubjectLen = nLen;
    }
    slot->dwBodyCrc = entry->dwBodyCrc;
    slot->tSent = entry->tSent;
    return true;
}

void SendHistory::FreeEntry(HistoryEntry *entry)
{
    if (!entry)
        return;
    std::free(entry->pszSubject);
    std::free(entry->pszBody);
    std::free(entry);
}

bool SendHistory::Snapshot(HistoryImage *pImage)
{
    if (!pImage || !OpenRegion())
        return false;
    HistoryLock lock(m_StatsMutex);
    if (!lock.Owned())
        return false;
    CompleteInterruptedChange();
    std::memcpy(pImage, m_pHeader, sizeof(*pImage));
    return true;
}

bool SendHistory::Clear(int *pnDropped)
{
    if (!OpenRegion())
        return false;
    HistoryLock lock(m_StatsMutex);
    if (!lock.Owned())
        return false;
    CompleteInterruptedChange();
    const INT32 nCount = *static_cast<volatile INT32 *>(&m_pHeader->nCount);
    if (pnDropped)
        *pnDropped = (nCount >= 0 && nCount <= kHistoryCapacity) ? nCount : -1;
    // Journaled too: a count left standing over slots already zeroed would
    // name blank e-mails.
    ChangeHistory(m_pHeader, m_pSlots, m_pJournal, kChangeClear, 0);
    return true;
}

} // namespace ravelgate
