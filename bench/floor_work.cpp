/*
 * Performs a bare version of the verdict's work, as a lower bound to time the module against. Open
 * comes first: it gets the stats mutex and maps a private history, which SetHistory fills from an
 * image. State then passes through members: ReadMail leaves texts, lengths and send time,
 * ChecksumBody adds the body's checksum, and the history steps use these, each under its own turn
 * of the mutex. Run chains the steps in that order inside an apartment of its own, while the cost
 * breakdown also calls them one by one.
 */
#include "floor_work.h"

#include <cstring>

#include "detection/lead_bytes.h"
#include "detection/send_history.h"
#include "support/com_ptr.h"

using namespace ravelgate;

using ravelgate::ComPtr;
using ravelgate::ScopedBstr;
using ravelgate::ScopedVariant;

namespace bench {

namespace {

// The class contexts the module creates the store with.
constexpr DWORD kStoreContext = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER;

const wchar_t *const kStoreKeys[] = {L"RG:ENABLE", L"HMO:AutoClean", L"RG:PATTERN", L"RG:MINTIMELIMIT", L"RG:MAXRCPT"};

// The send-rate test of the bench's values looks back across 2 e-mails.
constexpr int kRateCount = 2;

// Filled at compile time, so folding costs one lookup per byte. 'A' (65) becomes 97; bytes outside
// A to Z, those above 127 included, map to themselves.
struct FoldTable
{
    BYTE entries[256];
    constexpr FoldTable() : entries()
    {
        for (int i = 0; i < 256; ++i)
            entries[i] = static_cast<BYTE>(i >= 'A' && i <= 'Z' ? i - 'A' + 'a' : i);
    }
};
constexpr FoldTable kFold;

// Whether at most 15 % of the first s positions differ (A to Z folded),
// reading no further than the answer needs.
bool SubjectsLike(const char *pStored, UINT32 nStoredLen, const char *pNew, UINT32 nNewLen)
{
    const UINT32 s = nStoredLen < nNewLen ? nStoredLen : nNewLen;
    // Rounded down: 40 positions allow 6 differences, while 6 positions allow none. The 64-bit
    // product cannot overflow for any 32-bit length.
    const UINT32 nAllowed = static_cast<UINT32>(3ull * s / 20);
    const BYTE *a = reinterpret_cast<const BYTE *>(pStored);
    const BYTE *b = reinterpret_cast<const BYTE *>(pNew);
    UINT32 nDiffer = 0;
    for (UINT32 i = 0; i < s; ++i) {
        if (kFold.entries[a[i]] != kFold.entries[b[i]] && ++nDiffer > nAllowed)
            return false;
        // Stops once the rest could differ entirely and still fit the allowance: with 40 equal
        // positions the answer comes after 34, when 6 are left.
        if (nDiffer + (s - i - 1) <= nAllowed)
            return true;
    }
    // Reached just when s is 0, since the last position of a longer comparison returns from the
    // loop.
    return true;
}

int UsedSlots(const HistoryHeader *pHeader)
{
    // The volatile read takes the count once, so the number tested is the number returned. A count
    // outside 0 to kHistoryCapacity is clamped, which keeps the callers' slot indexes inside the
    // array.
    const INT32 n = *static_cast<const volatile INT32 *>(&pHeader->nCount);
    return n < 0 ? 0 : n > kHistoryCapacity ? kHistoryCapacity : n;
}

UINT32 TextLength(const char *pszText)
{
    // Stops one byte short of the buffer size, so WholeCharacters has room for its terminator even
    // when the text came without one.
    return static_cast<UINT32>(strnlen(pszText, RAVELGATE_MAIL_TEXT_SIZE - 1));
}

// A lead byte without its trail byte at the end is dropped: on a
// single-byte code page there is none to look for.
UINT32 WholeCharacters(char *pszText, UINT32 nLen)
{
    const LeadBytes &lead = LeadBytes::Ansi();
    if (!lead.Any())
        return nLen;
    UINT32 i = 0;
    while (i < nLen) {
        if (lead.IsLead(static_cast<BYTE>(pszText[i]))) {
            // With a lead byte at index 4 of 5 bytes, i stays at 4: the terminator replaces that
            // byte and the length returned is 4.
            if (i + 1 >= nLen)
                break;
            i += 2;
        } else {
            ++i;
        }
    }
    pszText[i] = '\0';
    return i;
}

} // namespace

bool FloorWork::Open()
{
    // Release needs more than SYNCHRONIZE on Windows; Wine grants both.
    m_hStatsMutex.Attach(OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, kStatsMutexName));
    if (!m_hStatsMutex)
        m_hStatsMutex.Attach(OpenMutexA(SYNCHRONIZE, FALSE, kStatsMutexName));
    // If another process creates the mutex in the meantime, this call opens that one. FALSE means
    // that it is not owned on return.
    if (!m_hStatsMutex)
        m_hStatsMutex.Attach(CreateMutexA(nullptr, FALSE, kStatsMutexName));
    if (!m_hStatsMutex)
        return false;

    // Unnamed: the floor must not touch the history the module keeps.
    m_hRegion.Attach(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kHistoryRegionSize, nullptr));
    if (!m_hRegion)
        return false;
    m_view.Attach(MapViewOfFile(m_hRegion.Get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kHistoryRegionSize));
    if (!m_view)
        return false;
    // A new mapping backed by the paging file starts zeroed, so the count is 0 until SetHistory
    // copies an image in. The slots follow the header directly, and the image must have the same
    // layout.
    m_pHeader = static_cast<HistoryHeader *>(m_view.Get());
    m_pSlots = reinterpret_cast<HistorySlot *>(m_pHeader + 1);
    return true;
}

// Before Open, or with an image of another size, this does nothing and the old contents stay. It
// takes no mutex, so call it between steps.
void FloorWork::SetHistory(const std::vector<BYTE> &image)
{
    if (m_pHeader && image.size() == kHistoryRegionSize)
        std::memcpy(m_pHeader, image.data(), kHistoryRegionSize);
}

bool FloorWork::Lock()
{
    const DWORD dwWait = WaitForSingleObject(m_hStatsMutex.Get(), INFINITE);
    // An abandoned mutex still passes to the waiter, so it counts as locked and needs Unlock like
    // any other.
    return dwWait == WAIT_OBJECT_0 || dwWait == WAIT_ABANDONED;
}

void FloorWork::Unlock()
{
    ReleaseMutex(m_hStatsMutex.Get());
}

// Returns how many keys gave an integer, 0 to 5, or -1 when the store could not be had. The
// calling thread must already be in an apartment.
int FloorWork::ReadFiveKeys()
{
    // Created as every suite component is: introduced by the module's name
    // before it is asked for its interface, which a component may rely on.
    ComPtr<IUnknown> unknown;
    if (FAILED(CoCreateInstance(CLSID_SettingsStore, nullptr, kStoreContext, IID_IUnknown, unknown.ReceiveVoid())) ||
        !unknown)
        return -1;
    ComPtr<IOleObject> oleObject;
    if (FAILED(unknown->QueryInterface(IID_IOleObject, oleObject.ReceiveVoid())) || !oleObject)
        return -1;
    unknown.Reset();
    ComPtr<SettingsStore> store;
    if (FAILED(oleObject->SetHostNames(L"", CallerIdentity)) ||
        FAILED(oleObject->QueryInterface(IID_SettingsStore, store.ReceiveVoid())) || !store)
        return -1;
    oleObject.Reset();
    m_storeLibrary.Follow(CLSID_SettingsStore, store.Get());
    int nSupplied = 0;
    LONG nStatus = 0;
    for (const wchar_t *pszKey : kStoreKeys) {
        ScopedBstr key(SysAllocString(pszKey));
        ScopedVariant value;
        const HRESULT hr = store->GetValue(key.Get(), value.Get(), &nStatus);
        // A key that fails or has another type lowers the count without ending the loop, so the
        // number of GetValue calls stays the same.
        if (SUCCEEDED(hr) && nStatus == 0 && V_VT(value.Get()) == VT_I4)
            ++nSupplied;
    }
    return nSupplied;
}

bool FloorWork::ReadMail(IUnknown *pMailItem)
{
    ComPtr<MailItem> mail;
    if (!pMailItem || FAILED(pMailItem->QueryInterface(IID_MailItem, mail.ReceiveVoid())) || !mail)
        return false;
    // GetText takes the address of a pointer, which an array cannot supply, so each buffer gets a
    // local pointer.
    char *pszSubject = m_szSubject;
    char *pszBody = m_szBody;
    char *pszRecipients = m_szRecipients;
    if (FAILED(mail->GetText(MailPropertyBody, &pszBody, RAVELGATE_MAIL_TEXT_SIZE)) ||
        FAILED(mail->GetText(MailPropertySubject, &pszSubject, RAVELGATE_MAIL_TEXT_SIZE)) ||
        FAILED(mail->GetText(MailPropertyRecipients, &pszRecipients, RAVELGATE_MAIL_TEXT_SIZE)) ||
        FAILED(mail->GetTime(&m_tSent)))
        return false;
    // Lengths are taken after all four reads have succeeded. The recipients are trimmed as well,
    // though their length is not kept.
    m_nSubjectLen = WholeCharacters(m_szSubject, TextLength(m_szSubject));
    m_nBodyLen = WholeCharacters(m_szBody, TextLength(m_szBody));
    WholeCharacters(m_szRecipients, TextLength(m_szRecipients));
    return true;
}

void FloorWork::AskForVerdictEvents(IUnknown *pMailItem)
{
    ComPtr<VerdictEvents> events;
    // An item without this interface costs just the refused query.
    if (pMailItem && SUCCEEDED(pMailItem->QueryInterface(IID_VerdictEvents, events.ReceiveVoid())) && events)
        events->OnVerdict(VerdictAllow, VerdictHandlingNotFlagged, 0, 0, S_OK);
}

void FloorWork::ChecksumBody()
{
    m_dwBodyCrc = SendHistory::BodyChecksum(m_szBody, m_nBodyLen);
}

bool FloorWork::TestRate()
{
    if (!Lock())
        return false;
    const int n = UsedSlots(m_pHeader);
    // With kRateCount at 2 the index is n - 1, the newest slot: 19 of a full history, 0 when one
    // is used. An empty history fails the first test. The difference is stored, not compared with
    // a limit.
    if (n >= kRateCount - 1 && n - kRateCount + 1 < kHistoryCapacity)
        m_nSink = m_pSlots[n - kRateCount + 1].tSent - m_tSent;
    Unlock();
    return true;
}

// Slot by slot until more than 60 % are like or too few are left to get
// there: against unlike e-mails that is 8 of 20 slots.
bool FloorWork::Similar() const
{
    // The caller must hold the mutex, as TestSimilar does.
    const int n = UsedSlots(m_pHeader);
    int nLike = 0;
    for (int i = 0; i < n; ++i) {
        const HistorySlot &slot = m_pSlots[i];
        UINT32 nStoredLen = slot.nSubjectLen;
        if (nStoredLen > kHistorySubjectSize - 1)
            nStoredLen = kHistorySubjectSize - 1;
        // Equal body checksums are enough, and so are two empty subjects. One empty subject
        // against a filled one is unlike; that is decided here because SubjectsLike would accept a
        // length of 0.
        if (slot.dwBodyCrc == m_dwBodyCrc || (nStoredLen == 0 && m_nSubjectLen == 0) ||
            (nStoredLen != 0 && m_nSubjectLen != 0 &&
             SubjectsLike(slot.szSubject, nStoredLen, m_szSubject, m_nSubjectLen)))
            ++nLike;
        const int nLeft = n - 1 - i;
        // More than 60 % in whole numbers: of 20 slots, 13 are enough (65 > 60) and 12 are not.
        if (5 * nLike > 3 * n)
            return true;
        // With no match in the first 8 of 20 slots, 12 are left, and 5 * 12 <= 60 ends the search.
        if (5 * (nLike + nLeft) <= 3 * n)
            return false;
    }
    // Reached just for an empty history; otherwise the last slot settles one of the two tests.
    return false;
}

// Gives 1 for similar, 0 for not, -1 without the mutex. Run accepts just 0, so its e-mail must be
// unlike the history.
int FloorWork::TestSimilar()
{
    if (!Lock())
        return -1;
    const bool bLike = Similar();
    Unlock();
    return bLike ? 1 : 0;
}

bool FloorWork::Record()
{
    if (!Lock())
        return false;
    int n = UsedSlots(m_pHeader);
    if (n == kHistoryCapacity) {
        // Slots run from oldest to newest. In a full history slots 1 to 19 move down to 0 to 18,
        // overlapping, hence memmove, and slot 19 is free for the new e-mail.
        std::memmove(&m_pSlots[0], &m_pSlots[1], (kHistoryCapacity - 1) * sizeof(HistorySlot));
        n = kHistoryCapacity - 1;
    }
    HistorySlot &slot = m_pSlots[n];
    std::memcpy(slot.szSubject, m_szSubject, m_nSubjectLen);
    std::memset(slot.szSubject + m_nSubjectLen, 0, kHistorySubjectSize - m_nSubjectLen);
    slot.nSubjectLen = m_nSubjectLen;
    slot.dwBodyCrc = m_dwBodyCrc;
    slot.tSent = m_tSent;
    // Written after the slot and still under the mutex; a full history ends at 20 again.
    m_pHeader->nCount = n + 1;
    Unlock();
    return true;
}

int FloorWork::Run(IUnknown *pMailItem, LONG bQueryOnly)
{
    if (FAILED(CoInitialize(nullptr)))
        return -1;
    // Starts as the number of keys read, and a later failure turns it into -1. Failures do not
    // return early, so CoUninitialize is still reached, but a failed history step skips the
    // history steps after it.
    int nResult = ReadFiveKeys();
    if (!ReadMail(pMailItem))
        nResult = -1;
    ChecksumBody();
    // A floor that skipped a wait would be too cheap to compare against.
    if (!TestRate() || TestSimilar() != 0 || (!bQueryOnly && !Record()))
        nResult = -1;
    AskForVerdictEvents(pMailItem);
    CoUninitialize();
    return nResult;
}

} // namespace bench
