// A second (third, ...) process on the shared history, driven by verbs:
//   record <subject|-> <crc hex> <time>     append one e-mail under the mutex
//   evaluate <writer> <count> [start event]  run <count> e-mails through the
//                                            whole evaluation
//   dump                                     print the count and used slots
//   hold <held event> [count]                take the mutex, optionally write a
//                                            count, signal, and never let go
//   corrupt count <value>
//   corrupt sublen <slot> <value>
//   corrupt fill <slot> <byte> <claimed len> fill the whole subject field
//   killusers <count>                        kill <count> threads that use the
//                                            open region, then release the
//                                            history as process exit does
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "detection/history_lock.h"
#include "detection/send_history.h"
#include "support/unique_resource.h"
#include "history_mail.h"

using namespace ravelgate;

namespace {

int Record(SendHistory *history, int argc, char **argv)
{
    if (argc < 5)
        return 2;
    std::string subject = argv[2];
    HistoryEntry entry = {};
    if (subject != "-") {
        entry.pszSubject = &subject[0];
        entry.nSubjectLen = static_cast<UINT32>(subject.size());
    }
    entry.dwBodyCrc = static_cast<UINT32>(std::strtoul(argv[3], nullptr, 16));
    entry.tSent = std::atoi(argv[4]);
    HistoryLock lock(history->StatsMutex());
    if (!lock.Owned())
        return 3;
    return history->Append(&entry) ? 0 : 4;
}

int Evaluate(SendHistory *history, int argc, char **argv)
{
    if (argc < 4)
        return 2;
    const int nWriter = std::atoi(argv[2]);
    const int nMails = std::atoi(argv[3]);
    if (argc > 4) {
        const ravelgate::ScopedHandle start(OpenEventA(SYNCHRONIZE, FALSE, argv[4]));
        if (!start)
            return 5;
        WaitForSingleObject(start.Get(), INFINITE);
    }
    const DetectionSettings settings = DefaultDetectionSettings();
    for (int i = 0; i < nMails; ++i) {
        TestMail mail(nWriter, i);
        INT32 nReason = -1;
        const int bFired = history->Evaluate(mail.Info(), &settings, &nReason, 0);
        std::printf("evaluated %d %d %d %d\n", nWriter, i, bFired, nReason);
    }
    return 0;
}

int Dump(SendHistory *history)
{
    HistoryLock lock(history->StatsMutex());
    if (!lock.Owned())
        return 3;
    const INT32 nCount = history->Header()->nCount;
    std::printf("count %ld\n", static_cast<long>(nCount));
    const int nShown = nCount < 0 ? 0 : (nCount > kHistoryCapacity ? kHistoryCapacity : nCount);
    for (int i = 0; i < nShown; ++i) {
        const HistorySlot &slot = history->Slots()[i];
        const size_t nText = strnlen(slot.szSubject, kHistorySubjectSize);
        std::printf("slot %d %lu %08lx %ld %s\n", i, static_cast<unsigned long>(slot.nSubjectLen),
                    static_cast<unsigned long>(slot.dwBodyCrc), static_cast<long>(slot.tSent),
                    std::string(slot.szSubject, nText).c_str());
    }
    return 0;
}

int Hold(SendHistory *history, int argc, char **argv)
{
    if (argc < 3)
        return 2;
    HANDLE hHeld = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[2]);
    if (!hHeld)
        return 5;
    bool bAbandoned = false;
    if (history->StatsMutex().WaitAcquired(INFINITE, &bAbandoned) != 1)
        return 3;
    // Dies (killed by the test) in the middle of a write.
    if (argc > 3)
        history->Header()->nCount = static_cast<INT32>(std::strtol(argv[3], nullptr, 0));
    SetEvent(hHeld);
    Sleep(INFINITE);
    return 0;
}

int Corrupt(SendHistory *history, int argc, char **argv)
{
    if (argc < 4)
        return 2;
    HistoryLock lock(history->StatsMutex());
    if (!lock.Owned())
        return 3;
    const std::string what = argv[2];
    if (what == "count") {
        history->Header()->nCount = static_cast<INT32>(std::strtoll(argv[3], nullptr, 0));
        return 0;
    }
    const int nSlot = std::atoi(argv[3]);
    if (nSlot < 0 || nSlot >= kHistoryCapacity)
        return 2;
    HistorySlot &slot = history->Slots()[nSlot];
    if (what == "sublen" && argc > 4) {
        slot.nSubjectLen = static_cast<UINT32>(std::strtoul(argv[4], nullptr, 0));
        return 0;
    }
    if (what == "fill" && argc > 5) {
        std::memset(slot.szSubject, std::atoi(argv[4]), kHistorySubjectSize);
        slot.nSubjectLen = static_cast<UINT32>(std::strtoul(argv[5], nullptr, 0));
        return 0;
    }
    return 2;
}

struct RegionUser
{
    SendHistory *history;
    HANDLE hStarted;
};

DWORD WINAPI UseRegionForEver(void *pv)
{
    RegionUser *pUser = static_cast<RegionUser *>(pv);
    pUser->history->OpenRegion();
    SetEvent(pUser->hStarted);
    for (;;)
        pUser->history->OpenRegion();
}

// Each thread is killed at a moment of its own while it opens the region
// over and over; afterwards the history must still open and release. "stuck"
// (exit 7) when a thread could no longer open it; a hang in the release is
// the parent's time-out.
int KillUsers(SendHistory *history, int argc, char **argv)
{
    if (argc < 3)
        return 2;
    const int nKills = std::atoi(argv[2]);
    std::mt19937 random(static_cast<unsigned>(nKills));
    ravelgate::ScopedHandle started(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    if (!started)
        return 5;
    RegionUser user = {history, started.Get()};
    for (int i = 0; i < nKills; ++i) {
        ravelgate::ScopedHandle thread(CreateThread(nullptr, 0, UseRegionForEver, &user, 0, nullptr));
        if (!thread)
            return 5;
        const bool bStarted = WaitForSingleObject(started.Get(), 10000) == WAIT_OBJECT_0;
        if (bStarted) {
            // Spin a little so the kill lands anywhere in the loop.
            for (unsigned n = random() % 20000; n > 0; --n)
                YieldProcessor();
        }
        TerminateThread(thread.Get(), 1);
        WaitForSingleObject(thread.Get(), INFINITE);
        if (!bStarted) {
            std::printf("stuck after %d kills\n", i);
            return 7;
        }
    }
    std::printf("killed %d\n", nKills);
    std::fflush(stdout);
    SendHistory::Release();
    std::printf("released\n");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    SendHistory *history = SendHistory::Instance();
    if (!history || !history->Header())
        return 6;
    const std::string verb = argv[1];
    int nResult = 2;
    if (verb == "record")
        nResult = Record(history, argc, argv);
    else if (verb == "evaluate")
        nResult = Evaluate(history, argc, argv);
    else if (verb == "dump")
        nResult = Dump(history);
    else if (verb == "hold")
        nResult = Hold(history, argc, argv);
    else if (verb == "corrupt")
        nResult = Corrupt(history, argc, argv);
    else if (verb == "killusers")
        nResult = KillUsers(history, argc, argv);
    std::fflush(stdout);
    SendHistory::Release();
    return nResult;
}
