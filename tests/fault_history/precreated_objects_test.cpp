// Someone else made an object of the module's names first: a section too
// small for the history, or an event, semaphore or mutex in
// place of the stats mutex or the region. The module must then run without
// the history, never crash, and still detect an e-mail with many
// recipients. Each case runs the module in a fresh child process while
// this process holds the impostor, so no other process may hold the real
// objects: each case waits, for a bounded time, until its names are free,
// and fails saying so when they stay taken.
#include <gtest/gtest.h>

#include <string>

#include "detection/history_journal.h"
#include "detection/history_region.h"
#include "common/child_process.h"
#include "support/unique_resource.h"

using namespace ravelgate;

namespace {

using ravelgate::ScopedHandle;
using ravelgate::ScopedMappedView;

enum class Impostor
{
    None,
    Event,
    Semaphore,
    Mutex,
    Section
};

struct Case
{
    const char *pszWhat;
    Impostor impostor;
    const char *pszName; // the name it takes
    DWORD cbSection;
    // The child's three verdicts: a plain e-mail, the same again at once
    // (the send-rate test fires only with a history), 12 recipients.
    const char *pszVerdicts;
    bool bHoldRegion; // this process holds a real region to see what was recorded
    INT32 nRecorded;
};

const std::string kJournalName = std::string(kHistoryRegionName) + kHistoryJournalSuffix;

// A child of an earlier test may still be ending; one that holds the names
// for longer is a leftover, and waiting on would only hide it.
constexpr DWORD NamesFreeWithinMs = 10000;
// A child sends three e-mails; a cold process start takes a few seconds.
constexpr DWORD ChildEndsWithinMs = 20000;

// No object of any type holds the name: opening it as a mutex then fails
// with "not found" rather than "wrong type".
bool NameIsFree(const char *pszName)
{
    ScopedHandle probe(OpenMutexA(SYNCHRONIZE, FALSE, pszName));
    return !probe && GetLastError() == ERROR_FILE_NOT_FOUND;
}

bool NamesBecomeFree()
{
    const DWORD dwStart = GetTickCount();
    for (;;) {
        if (NameIsFree(kStatsMutexName) && NameIsFree(kHistoryRegionName) && NameIsFree(kJournalName.c_str()))
            return true;
        if (GetTickCount() - dwStart >= NamesFreeWithinMs)
            return false;
        Sleep(50);
    }
}

HANDLE MakeImpostor(const Case &c)
{
    switch (c.impostor) {
    case Impostor::Event:
        return CreateEventA(nullptr, TRUE, FALSE, c.pszName);
    case Impostor::Semaphore:
        return CreateSemaphoreA(nullptr, 0, 1, c.pszName);
    case Impostor::Mutex:
        return CreateMutexA(nullptr, FALSE, c.pszName);
    case Impostor::Section:
        return CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, c.cbSection, c.pszName);
    case Impostor::None:
        break;
    }
    return nullptr;
}

TEST(PrecreatedObjects, ModuleRunsWithoutTheHistoryAndStillDetects)
{
    const Case cases[] = {
        // With nothing in the way the repeated e-mail is detected: what the
        // other rows lose is the history, nothing else.
        {"no impostor", Impostor::None, nullptr, 0, "1 2 2", true, 3},
        {"event as the stats mutex", Impostor::Event, kStatsMutexName, 0, "1 1 2", true, 0},
        {"semaphore as the stats mutex", Impostor::Semaphore, kStatsMutexName, 0, "1 1 2", true, 0},
        {"event as the region", Impostor::Event, kHistoryRegionName, 0, "1 1 2", false, 0},
        {"semaphore as the region", Impostor::Semaphore, kHistoryRegionName, 0, "1 1 2", false, 0},
        {"mutex as the region", Impostor::Mutex, kHistoryRegionName, 0, "1 1 2", false, 0},
        {"one-page region", Impostor::Section, kHistoryRegionName, 4096, "1 1 2", false, 0},
        // Under Wine a section short of the history by less than a page
        // maps whole (sizes are kept by pages) and serves as the region;
        // a page short it cannot be mapped.
        {"region one page short", Impostor::Section, kHistoryRegionName, kHistoryRegionSize - 4096, "1 1 2", false, 0},
        // Without the shared journal the module keeps the history all the
        // same, journaling its changes in its own memory.
        {"event as the journal", Impostor::Event, kJournalName.c_str(), 0, "1 2 2", true, 3},
        {"journal with room for no slot", Impostor::Section, kJournalName.c_str(), 16, "1 2 2", true, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pszWhat);
        ASSERT_TRUE(NamesBecomeFree()) << "another process still holds the stats mutex, the region or its journal";
        ScopedHandle impostor;
        if (c.impostor != Impostor::None) {
            SetLastError(0);
            impostor.Attach(MakeImpostor(c));
            ASSERT_TRUE(impostor) << "could not make the impostor, error " << GetLastError();
            ASSERT_EQ(0u, GetLastError()) << "the name is held by another process";
        }
        ScopedHandle region;
        ScopedMappedView view;
        if (c.bHoldRegion) {
            SetLastError(0);
            region.Attach(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kHistoryRegionSize,
                                             kHistoryRegionName));
            ASSERT_TRUE(region);
            ASSERT_EQ(0u, GetLastError()) << "the region is held by another process";
            view.Attach(MapViewOfFile(region.Get(), FILE_MAP_READ, 0, 0, kHistoryRegionSize));
            ASSERT_TRUE(view);
        }

        std::string output;
        ASSERT_EQ(0, RunChild(SiblingPath("fault_child.exe"), "verdicts", &output, ChildEndsWithinMs))
            << "the child failed or did not end: " << output;
        EXPECT_NE(std::string::npos, output.find(std::string("verdicts ") + c.pszVerdicts)) << output;
        if (c.bHoldRegion) {
            EXPECT_EQ(c.nRecorded, static_cast<const HistoryHeader *>(view.Get())->nCount);
        }
    }
}

} // namespace
