#include "lock_probe.h"

#include <cstring>
#include <cwchar>

#include "fault_mail.h"
#include "spin_wait.h"

using namespace ravelgate;

namespace {

using PFN_Wait = DWORD(WINAPI *)(HANDLE, DWORD);
using PFN_Release = BOOL(WINAPI *)(HANDLE);
using PFN_Copy = void *(__cdecl *)(void *, const void *, size_t);
using PFN_QueryObject = LONG(WINAPI *)(HANDLE, int, void *, ULONG, ULONG *);

LockProbeOptions g_options;
WriterBoard *g_pWriter = nullptr;
PFN_Wait g_pfnWait = nullptr;
PFN_Release g_pfnRelease = nullptr;
PFN_Copy g_pfnCopy = nullptr;
HANDLE g_hStatsMutex = nullptr; // the module's handle, once recognised

// The name the object manager gives a handle, compared by its last part.
bool IsStatsMutex(HANDLE hObject)
{
    // A handle that matched once is accepted by its value, without another query.
    if (hObject == g_hStatsMutex)
        return true;
    static PFN_QueryObject pfnQuery = reinterpret_cast<PFN_QueryObject>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryObject")));
    if (!pfnQuery)
        return false;
    // The layout the query fills: a counted string header, then room for the text it points to.
    // Lengths are in bytes, so the 22 characters of the suffix count as 44.
    struct NameInformation
    {
        USHORT cbLength;
        USHORT cbMaximum;
        WCHAR *pszBuffer;
        WCHAR text[512];
    } info = {};
    ULONG cbNeeded = 0;
    const int ObjectNameInformation = 1;
    // A negative status is a failure, such as a name too long for the buffer; an unnamed object
    // succeeds with a null pointer.
    if (pfnQuery(hObject, ObjectNameInformation, &info, sizeof(info), &cbNeeded) < 0 || !info.pszBuffer)
        return false;
    const std::wstring name(info.pszBuffer, info.cbLength / sizeof(WCHAR));
    const std::wstring suffix = L"\\RAVELGATE_STATS_MUTEX";
    if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    g_hStatsMutex = hObject;
    return true;
}

// Runs at both ends of a hold, so a linger of 300 keeps the mutex for at least 600 microseconds,
// the span over which the controller spreads its kills.
void Linger()
{
    const LONG nMicros = g_pWriter->nLingerMicros;
    if (nMicros > 0)
        SpinMicros(nMicros);
}

// With the mutex still held: when the newest slot is the e-mail now being
// sent, this locked section recorded it, so it takes the next number.
void StampIfRecorded()
{
    const LONG nCurrent = g_pWriter->nCurrent;
    // An e-mail gets one number at most, even if the module takes the mutex again during the same
    // call.
    if (nCurrent < 0 || nCurrent >= BoardMails || g_pWriter->order[nCurrent] != -1)
        return;
    const HistoryHeader *pHeader = reinterpret_cast<const HistoryHeader *>(g_options.pRegion);
    const HistorySlot *pSlots = reinterpret_cast<const HistorySlot *>(g_options.pRegion + sizeof(HistoryHeader));
    const INT32 nCount = pHeader->nCount;
    // The count is used as an index next, so an empty or out-of-range history ends here.
    if (nCount < 1 || nCount > kHistoryCapacity)
        return;
    const HistorySlot &newest = pSlots[nCount - 1];
    // The slot is matched by send time and subject length; the text itself is not compared.
    const std::string subject = FaultMailSubject(g_options.nWriter, nCurrent);
    if (newest.tSent != FaultMailTime(g_options.nWriter, nCurrent) || newest.nSubjectLen != subject.size())
        return;
    KillBoard *pBoard = g_options.pBoard;
    const LONG nOrder = pBoard->nNextOrder;
    if (nOrder >= BoardWriters * BoardMails)
        return;
    // The counter moves before the entry is written. A death in between leaves a gap of -1 that
    // readers skip; in the reverse order the next writer would take the same number and overwrite
    // the entry.
    pBoard->nNextOrder = nOrder + 1;
    pBoard->log[nOrder] = g_options.nWriter * FaultMailsPerWriter + nCurrent;
    g_pWriter->order[nCurrent] = nOrder;
}

DWORD WINAPI ProbeWait(HANDLE hObject, DWORD dwMilliseconds)
{
    const DWORD dwWait = g_pfnWait(hObject, dwMilliseconds);
    if ((dwWait == WAIT_OBJECT_0 || dwWait == WAIT_ABANDONED) && IsStatsMutex(hObject)) {
        if (dwWait == WAIT_ABANDONED) {
            InterlockedIncrement(&g_options.pBoard->nAbandonedSeen);
            if (g_options.pJournal->nChange != kChangeNone)
                InterlockedIncrement(&g_options.pBoard->nHalfDoneSeen);
        }
        g_pWriter->nInLock = 1;
        Linger();
    }
    return dwWait;
}

BOOL WINAPI ProbeRelease(HANDLE hObject)
{
    if (g_pWriter->nInLock && IsStatsMutex(hObject)) {
        StampIfRecorded();
        Linger();
        // Cleared while the mutex is still owned, so a mark left by a killed writer means that it
        // died as the owner.
        g_pWriter->nInLock = 0;
    }
    return g_pfnRelease(hObject);
}

// Inside the locked section the module's only call of the runtime's memcpy
// is the copy of the subject into the slot it stages in the journal (its
// four-byte loads and whole-slot copies are inlined): neither the journal
// nor the count names the slot yet.
void *__cdecl ProbeCopy(void *pDest, const void *pSource, size_t cb)
{
    if (g_options.bHangInWrite && g_pWriter->nInLock) {
        g_pWriter->nInWrite = 1;
        Sleep(INFINITE);
    }
    return g_pfnCopy(pDest, pSource, cb);
}

// Points one import of the module at pNew; the old target goes to *ppOld.
bool PatchImport(HMODULE hModule, const char *pszLibrary, const char *pszName, void *pNew, void **ppOld)
{
    BYTE *pBase = reinterpret_cast<BYTE *>(hModule);
    const IMAGE_DOS_HEADER *pDos = reinterpret_cast<const IMAGE_DOS_HEADER *>(pBase);
    const IMAGE_NT_HEADERS32 *pNt = reinterpret_cast<const IMAGE_NT_HEADERS32 *>(pBase + pDos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &directory = pNt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!directory.VirtualAddress)
        return false;
    for (const IMAGE_IMPORT_DESCRIPTOR *pImport =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(pBase + directory.VirtualAddress);
         pImport->Name; ++pImport) {
        // Once the module is loaded, FirstThunk holds addresses, and the names remain only in the
        // OriginalFirstThunk table. A descriptor without that table cannot be searched by name.
        if (lstrcmpiA(reinterpret_cast<const char *>(pBase + pImport->Name), pszLibrary) != 0 ||
            !pImport->OriginalFirstThunk)
            continue;
        const IMAGE_THUNK_DATA32 *pNames =
            reinterpret_cast<const IMAGE_THUNK_DATA32 *>(pBase + pImport->OriginalFirstThunk);
        IMAGE_THUNK_DATA32 *pTargets = reinterpret_cast<IMAGE_THUNK_DATA32 *>(pBase + pImport->FirstThunk);
        // The two tables run in parallel: the name at index 2 belongs to the address at index 2.
        // Imports by ordinal have no name to compare.
        for (; pNames->u1.AddressOfData; ++pNames, ++pTargets) {
            if (IMAGE_SNAP_BY_ORDINAL32(pNames->u1.Ordinal))
                continue;
            const IMAGE_IMPORT_BY_NAME *pByName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(pBase + pNames->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char *>(pByName->Name), pszName) != 0)
                continue;
            DWORD dwOld = 0;
            // The import table may be read-only, so the entry is made writable for the change and
            // its old protection put back.
            if (!VirtualProtect(&pTargets->u1.Function, sizeof(DWORD), PAGE_READWRITE, &dwOld))
                return false;
            *ppOld = reinterpret_cast<void *>(pTargets->u1.Function);
            pTargets->u1.Function = reinterpret_cast<DWORD>(pNew);
            VirtualProtect(&pTargets->u1.Function, sizeof(DWORD), dwOld, &dwOld);
            return true;
        }
    }
    return false;
}

} // namespace

bool InstallLockProbe(HMODULE hModule, const LockProbeOptions &options)
{
    if (!hModule || !options.pBoard || !options.pRegion || !options.pJournal || options.nWriter < 0 ||
        options.nWriter >= BoardWriters)
        return false;
    g_options = options;
    g_pWriter = &options.pBoard->writers[options.nWriter];
    void *pOld = nullptr;
    if (!PatchImport(hModule, "KERNEL32.dll", "WaitForSingleObject", reinterpret_cast<void *>(&ProbeWait), &pOld))
        return false;
    g_pfnWait = reinterpret_cast<PFN_Wait>(pOld);
    if (!PatchImport(hModule, "KERNEL32.dll", "ReleaseMutex", reinterpret_cast<void *>(&ProbeRelease), &pOld))
        return false;
    g_pfnRelease = reinterpret_cast<PFN_Release>(pOld);
    if (!PatchImport(hModule, "msvcrt.dll", "memcpy", reinterpret_cast<void *>(&ProbeCopy), &pOld))
        return false;
    g_pfnCopy = reinterpret_cast<PFN_Copy>(pOld);
    return true;
}
