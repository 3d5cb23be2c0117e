// The other processes of the fault tests, driven by verbs:
//   write <board> <writer> <mails> <start event> <linger us> [hang]
//       send <mails> e-mails through the real module, reporting its use of
//       the stats mutex on the board; with "hang", stop inside the first
//       slot write until killed
//   hostile <seed> <kinds> <ready event> <stop event> <final count>
//       rewrite the region, ignoring the mutex, until the stop event; then
//       leave random slots behind a final count. Kinds, one letter each:
//       c impossible counts, v counts 0 to 19, l overlong subject lengths,
//       u unterminated subjects, r random bytes, f count flipping 19 / 20
//   verdicts
//       send three e-mails through the real module and print the verdicts:
//       a plain one, the same again at once, one with 12 recipients
//   take-stats
//       take the stats mutex without waiting, print how the wait ended
//       (WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT), and let it go
//   faulting
//       send one e-mail whose mail item writes through a null pointer when
//       asked for its subject, and print the verdict
//   spoiled <count>
//       send one e-mail, write <count> into the history's header as another
//       program could, send one more, and print both verdicts
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "detection/history_region.h"
#include "fault_mail.h"
#include "kill_board.h"
#include "lock_probe.h"
#include "common/test_mail.h"
#include "common/tolvaran_dll.h"
#include "support/unique_resource.h"
#include "verdict_session.h"

using namespace ravelgate;

namespace {

using ravelgate::ScopedHandle;
using ravelgate::ScopedMappedView;

int Write(int argc, char **argv)
{
    if (argc < 7)
        return 2;
    const int nWriter = std::atoi(argv[3]);
    const int nMails = std::atoi(argv[4]);
    if (nWriter < 0 || nWriter >= BoardWriters || nMails < 0 || nMails > BoardMails)
        return 2;
    ScopedHandle board(OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, argv[2]));
    ScopedMappedView boardView;
    if (board)
        boardView.Attach(MapViewOfFile(board.Get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(KillBoard)));
    if (!boardView)
        return 5;
    KillBoard *pBoard = static_cast<KillBoard *>(boardView.Get());
    WriterBoard &self = pBoard->writers[nWriter];
    self.nLingerMicros = std::atoi(argv[6]);

    ScopedHandle region(OpenFileMappingA(FILE_MAP_READ, FALSE, kHistoryRegionName));
    ScopedMappedView regionView;
    if (region)
        regionView.Attach(MapViewOfFile(region.Get(), FILE_MAP_READ, 0, 0, kHistoryRegionSize));
    if (!regionView)
        return 9;
    const std::string journalName = std::string(kHistoryRegionName) + kHistoryJournalSuffix;
    ScopedHandle journal(OpenFileMappingA(FILE_MAP_READ, FALSE, journalName.c_str()));
    ScopedMappedView journalView;
    if (journal)
        journalView.Attach(MapViewOfFile(journal.Get(), FILE_MAP_READ, 0, 0, kHistoryJournalSize));
    if (!journalView)
        return 9;

    VerdictSession session;
    if (!session.Ready())
        return 8;
    LockProbeOptions options;
    options.pBoard = pBoard;
    options.nWriter = nWriter;
    options.pRegion = static_cast<const BYTE *>(regionView.Get());
    options.pJournal = static_cast<const HistoryJournal *>(journalView.Get());
    options.bHangInWrite = argc > 7 && std::strcmp(argv[7], "hang") == 0;
    if (!InstallLockProbe(session.Module(), options))
        return 7;

    ScopedHandle start(OpenEventA(SYNCHRONIZE, FALSE, argv[5]));
    if (!start)
        return 5;
    WaitForSingleObject(start.Get(), INFINITE);
    for (int i = 0; i < nMails; ++i) {
        self.nCurrent = i;
        const LONG nVerdict = session.SendFaultMail(nWriter, i);
        // Automatic clean is on: 1 or 2, nothing else.
        if (nVerdict != 1 && nVerdict != 2) {
            InterlockedIncrement(&self.nBadVerdicts);
            self.nLastBadVerdict = nVerdict;
        }
        self.nReturned = i + 1;
    }
    moduletest::TolvaranDll::Get().pfnUnInitialize();
    return 0;
}

// Writes that the module must survive while it reads and records.
class Vandal
{
public:
    Vandal(BYTE *pRegion, unsigned nSeed) : m_pRegion(pRegion), m_rng(nSeed) {}

    volatile INT32 &Count() { return *reinterpret_cast<volatile INT32 *>(m_pRegion); }
    volatile HistorySlot &Slot(int i)
    {
        return reinterpret_cast<volatile HistorySlot *>(m_pRegion + sizeof(HistoryHeader))[i];
    }

    void Strike(char kind)
    {
        static const INT32 impossible[] = {-1, 21, 0x7FFFFFFF, INT32(0x80000000u), -20, 1000};
        static const UINT32 overlong[] = {4100, 5000, 0xFFFFFFFFu, 0x80000000u};
        switch (kind) {
        case 'c':
            Count() = impossible[m_rng() % 6];
            break;
        case 'v':
            Count() = static_cast<INT32>(m_rng() % 20);
            break;
        case 'l':
            Slot(m_rng() % kHistoryCapacity).nSubjectLen = overlong[m_rng() % 4];
            break;
        case 'u': {
            volatile HistorySlot &slot = Slot(m_rng() % kHistoryCapacity);
            for (int i = 0; i < kHistorySubjectSize; ++i)
                slot.szSubject[i] = static_cast<char>('x' + i % 3);
            slot.nSubjectLen = kHistorySubjectSize;
            break;
        }
        case 'r':
            RandomBytes(0, kHistoryRegionSize);
            break;
        case 'f':
            for (int i = 0; i < 1000; ++i)
                Count() = (i & 1) ? 20 : 19;
            break;
        }
    }

    // Random bytes over [offset, offset + cb) of the region.
    void RandomBytes(DWORD offset, DWORD cb)
    {
        volatile BYTE *p = m_pRegion + offset;
        for (DWORD i = 0; i < cb; ++i)
            p[i] = static_cast<BYTE>(m_rng());
    }

    unsigned Next() { return m_rng(); }

private:
    BYTE *m_pRegion;
    std::mt19937 m_rng;
};

int Hostile(int argc, char **argv)
{
    if (argc < 7)
        return 2;
    const std::string kinds = argv[3];
    if (kinds.empty())
        return 2;
    ScopedHandle region(OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, kHistoryRegionName));
    ScopedMappedView view;
    if (region)
        view.Attach(MapViewOfFile(region.Get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kHistoryRegionSize));
    ScopedHandle ready(OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[4]));
    ScopedHandle stop(OpenEventA(SYNCHRONIZE, FALSE, argv[5]));
    if (!view || !ready || !stop)
        return 5;
    Vandal vandal(static_cast<BYTE *>(view.Get()), static_cast<unsigned>(std::strtoul(argv[2], nullptr, 0)));
    SetEvent(ready.Get());
    while (WaitForSingleObject(stop.Get(), 0) == WAIT_TIMEOUT) {
        for (int i = 0; i < 200; ++i)
            vandal.Strike(kinds[vandal.Next() % kinds.size()]);
    }
    // What the next recording finds: nonsense in every slot behind a final
    // count. The reserved bytes, which the module never touches, are left zero.
    vandal.RandomBytes(sizeof(HistoryHeader), kHistoryRegionSize - sizeof(HistoryHeader));
    std::memset(view.Get(), 0, sizeof(HistoryHeader));
    vandal.Count() = static_cast<INT32>(std::strtoll(argv[6], nullptr, 0));
    return 0;
}

int Verdicts()
{
    VerdictSession session;
    if (!session.Ready())
        return 8;
    const LONG nFirst = session.Send("Status", "Numbers for the week", 1, 100);
    const LONG nAgain = session.Send("Status", "Numbers for the week", 1, 100);
    const LONG nMany = session.Send("Invitation", "Come along", 12, 5000);
    std::printf("verdicts %ld %ld %ld\n", static_cast<long>(nFirst), static_cast<long>(nAgain),
                static_cast<long>(nMany));
    moduletest::TolvaranDll::Get().pfnUnInitialize();
    return 0;
}

int TakeStats()
{
    ScopedHandle mutex(OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, kStatsMutexName));
    if (!mutex)
        return 5;
    const DWORD dwWait = WaitForSingleObject(mutex.Get(), 0);
    const char *pszEnded = dwWait == WAIT_OBJECT_0    ? "WAIT_OBJECT_0"
                           : dwWait == WAIT_ABANDONED ? "WAIT_ABANDONED"
                           : dwWait == WAIT_TIMEOUT   ? "WAIT_TIMEOUT"
                                                      : "WAIT_FAILED";
    std::printf("%s\n", pszEnded);
    if (dwWait == WAIT_OBJECT_0 || dwWait == WAIT_ABANDONED)
        ReleaseMutex(mutex.Get());
    return 0;
}

int Faulting()
{
    VerdictSession session;
    if (!session.Ready())
        return 8;
    const ravelgate::ComPtr<fakes::FakeMailItem> mail = moduletest::MakeMail("Status", "Numbers", 1, 100);
    mail->SetTextFault(MailPropertySubject, fakes::MailFault::NullWrite);
    const LONG nVerdict =
        moduletest::TolvaranDll::Get().pfnIsPossibleFromWorm(static_cast<IUnknown *>(mail.Get()), nullptr, 0);
    std::printf("verdict %ld\n", static_cast<long>(nVerdict));
    moduletest::TolvaranDll::Get().pfnUnInitialize();
    return 0;
}

int Spoiled(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    VerdictSession session;
    if (!session.Ready())
        return 8;
    const LONG nFirst = session.Send("Status", "Numbers for the week", 1, 100);
    ScopedHandle region(OpenFileMappingA(FILE_MAP_WRITE, FALSE, kHistoryRegionName));
    ScopedMappedView view;
    if (region)
        view.Attach(MapViewOfFile(region.Get(), FILE_MAP_WRITE, 0, 0, kHistoryRegionSize));
    if (!view)
        return 9;
    static_cast<HistoryHeader *>(view.Get())->nCount = static_cast<INT32>(std::strtol(argv[2], nullptr, 0));
    const LONG nSecond = session.Send("Minutes", "Of the meeting", 1, 5000);
    std::printf("verdicts %ld %ld\n", static_cast<long>(nFirst), static_cast<long>(nSecond));
    moduletest::TolvaranDll::Get().pfnUnInitialize();
    return 0;
}

// The first process of a prefix that needs the desktop starts Wine's desktop
// process and hands it its own standard error, and that process outlives us.
// Ours is the write end of the test's output pipe: left there, the test
// would wait for the end of our output as long as the desktop lives. Our
// output goes to standard output only, so standard error goes nowhere.
void DetachStandardError()
{
    HANDLE hNul =
        CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (hNul != INVALID_HANDLE_VALUE)
        SetStdHandle(STD_ERROR_HANDLE, hNul); // kept open for the process's life
}

} // namespace

int main(int argc, char **argv)
{
    DetachStandardError();
    if (argc < 2)
        return 2;
    const std::string verb = argv[1];
    int nResult = 2;
    if (verb == "write")
        nResult = Write(argc, argv);
    else if (verb == "hostile")
        nResult = Hostile(argc, argv);
    else if (verb == "verdicts")
        nResult = Verdicts();
    else if (verb == "take-stats")
        nResult = TakeStats();
    else if (verb == "faulting")
        nResult = Faulting();
    else if (verb == "spoiled")
        nResult = Spoiled(argc, argv);
    std::fflush(stdout);
    return nResult;
}
