// Our DLLs can be loaded and freed as often as a host likes: every cycle
// gives back what it took (thread-local indexes, handles), and the thread
// support that such DLLs carry instead of the runtime's own library works.
#include <gtest/gtest.h>

#include <windows.h>

#include <errno.h>
#include <stdio.h>

#include <ostream>
#include <string>

#include "common/child_process.h"
#include "support/unique_resource.h"

namespace {

constexpr int kCycles = 2000;

struct ShippedDll
{
    const char *pszCase;
    const char *pszPath;   // below the test's folder
    const char *pszExport; // looked up after the cycles
    bool bExercise;        // call its ExerciseRuntime in every cycle
};

// What CTest and a failure show of a case: its path, not its bytes.
void PrintTo(const ShippedDll &dll, std::ostream *pOut)
{
    *pOut << dll.pszPath;
}

const ShippedDll kShippedDlls[] = {
    {"Module", "Tolvaran.dll", "Ravelgate_IsPossibleFromWorm", false},
    {"SettingsStore", "RavelSettings.dll", "DllGetClassObject", false},
    {"UiLibrary", "tessaran\\Tessaran.DLL", "ShowAlertWindow", false},
    {"HtmlDialog", "RavelDialog.dll", "DllGetClassObject", false},
    {"RuntimeProbe", "lifetime_probe.dll", "ExerciseRuntime", true},
};

struct CycleReport
{
    int nCycles = -1;
    unsigned nFreeTlsBefore = 0;
    unsigned nFreeTlsAfter = 0;
    unsigned long nHandlesBefore = 0;
    unsigned long nHandlesAfter = 0;
    char szExport[16] = {};
};

bool ParseReport(const std::string &output, CycleReport *pReport)
{
    return sscanf(output.c_str(),
                  "cycles=%d free_tls_before=%u free_tls_after=%u handles_before=%lu "
                  "handles_after=%lu export=%15s",
                  &pReport->nCycles, &pReport->nFreeTlsBefore, &pReport->nFreeTlsAfter, &pReport->nHandlesBefore,
                  &pReport->nHandlesAfter, pReport->szExport) == 6;
}

class LoadCycles : public testing::TestWithParam<ShippedDll>
{
};

// In a child process: a DLL that leaks an index per load makes the runtime
// abort there after about a thousand cycles, and the child says how far it got.
TEST_P(LoadCycles, GiveBackEverythingTheyTake)
{
    const ShippedDll &dll = GetParam();
    const std::string path = SiblingPath(dll.pszPath);
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "missing " << path;

    std::string args = "\"" + path + "\" " + std::to_string(kCycles) + " " + dll.pszExport;
    if (dll.bExercise)
        args += " exercise";
    std::string output;
    const int nExit = RunChild(SiblingPath("dll_load_cycles.exe"), args, &output, 100000);
    ASSERT_EQ(nExit, 0) << "exit 3: the runtime aborted (out of thread-local indexes); "
                           "4: a load failed; 5: ExerciseRuntime failed; "
                           "6: the DLL stayed loaded after FreeLibrary\n"
                        << output;

    CycleReport report;
    ASSERT_TRUE(ParseReport(output, &report)) << output;
    EXPECT_EQ(report.nCycles, kCycles);
    EXPECT_GT(report.nFreeTlsBefore, 0u);
    EXPECT_EQ(report.nFreeTlsAfter, report.nFreeTlsBefore) << "thread-local indexes kept";
    EXPECT_EQ(report.nHandlesAfter, report.nHandlesBefore) << "handles kept";
    EXPECT_STREQ(report.szExport, "ok");
}

INSTANTIATE_TEST_SUITE_P(ShippedDlls, LoadCycles, testing::ValuesIn(kShippedDlls),
                         [](const testing::TestParamInfo<ShippedDll> &info) {
                             return std::string(info.param.pszCase);
                         });

// The probe DLL, linked as the shipped ones are, loaded fresh for every test.
class DllThreadRuntime : public testing::Test
{
protected:
    void SetUp() override
    {
        m_hProbe.Attach(LoadLibraryA(SiblingPath("lifetime_probe.dll").c_str()));
        ASSERT_NE(m_hProbe.Get(), nullptr) << GetLastError();
    }

    template <typename Fn>
    Fn Export(const char *pszName)
    {
        Fn pfn = reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(m_hProbe.Get(), pszName)));
        EXPECT_NE(pfn, nullptr) << pszName;
        return pfn;
    }

    ravelgate::ScopedLibrary m_hProbe;
};

typedef LONG(__cdecl *PFN_CatchOnThreads)(int nThreads, int nRounds);
typedef LONG(__cdecl *PFN_CountUnderMutex)(int nThreads, int nRounds, int bTryLock);
typedef int(__cdecl *PFN_InitRaces)(int nThreads, LONG *pnCallOnceRuns, LONG *pnStaticInits);
typedef int(__cdecl *PFN_LocalsOnThread)(volatile LONG *pnDestroyed);
typedef int(__cdecl *PFN_SetCallerLocals)(volatile LONG *pnDestroyed, int nValue);
typedef int(__cdecl *PFN_SetCallerValue)(int nValue);
typedef int(__cdecl *PFN_MutexCase)(int nCase);

TEST_F(DllThreadRuntime, ExceptionsThrownOnManyThreadsAtOnceAreAllCaught)
{
    auto pfnCatch = Export<PFN_CatchOnThreads>("CatchOnThreads");
    ASSERT_NE(pfnCatch, nullptr);
    EXPECT_EQ(pfnCatch(8, 200), 8 * 200);
}

TEST_F(DllThreadRuntime, MutexLetsOneThreadInAtATime)
{
    auto pfnCount = Export<PFN_CountUnderMutex>("CountUnderMutex");
    ASSERT_NE(pfnCount, nullptr);
    const struct
    {
        const char *pszHow;
        int bTryLock;
    } kWays[] = {{"lock", 0}, {"try_lock", 1}};
    for (const auto &way : kWays)
        EXPECT_EQ(pfnCount(4, 2000, way.bTryLock), 4 * 2000) << way.pszHow;
}

TEST_F(DllThreadRuntime, InitializersRaceToRunOnce)
{
    auto pfnRaces = Export<PFN_InitRaces>("InitRaces");
    ASSERT_NE(pfnRaces, nullptr);
    LONG nCallOnceRuns = 0;
    LONG nStaticInits = 0;
    EXPECT_EQ(pfnRaces(8, &nCallOnceRuns, &nStaticInits), 1) << "a thread saw it uninitialized";
    EXPECT_EQ(nCallOnceRuns, 1);
    EXPECT_EQ(nStaticInits, 1);
}

TEST_F(DllThreadRuntime, ThreadLocalsArePerThreadAndDestroyedWhenTheThreadEnds)
{
    auto pfnSetCaller = Export<PFN_SetCallerLocals>("SetCallerLocals");
    auto pfnOnThread = Export<PFN_LocalsOnThread>("LocalsOnThread");
    ASSERT_NE(pfnSetCaller, nullptr);
    ASSERT_NE(pfnOnThread, nullptr);

    EXPECT_EQ(pfnSetCaller(nullptr, 7), 0);
    volatile LONG nDestroyed = 0;
    EXPECT_EQ(pfnOnThread(&nDestroyed), 0) << "the thread saw another thread's value";
    EXPECT_EQ(nDestroyed, 1) << "the ended thread's object was not destroyed once";
    EXPECT_EQ(pfnSetCaller(nullptr, 8), 7) << "the thread changed the caller's value";
}

// The unloading thread's thread-locals go with the DLL: the next load of it
// (which gets the same thread-local index back) starts from fresh values
// instead of reading the freed ones.
TEST_F(DllThreadRuntime, ReloadStartsFromFreshThreadLocals)
{
    auto pfnSetValue = Export<PFN_SetCallerValue>("SetCallerValue");
    ASSERT_NE(pfnSetValue, nullptr);
    pfnSetValue(7);
    EXPECT_EQ(pfnSetValue(9), 7);
    // Freed here by hand: what FreeLibrary answers is part of the check.
    ASSERT_TRUE(FreeLibrary(m_hProbe.Detach()));
    ASSERT_EQ(GetModuleHandleA("lifetime_probe.dll"), nullptr) << "the probe stayed loaded";

    SetUp();
    pfnSetValue = Export<PFN_SetCallerValue>("SetCallerValue");
    ASSERT_NE(pfnSetValue, nullptr);
    EXPECT_EQ(pfnSetValue(8), 0) << "the new load read the old load's value";
}

TEST_F(DllThreadRuntime, MutexKindsCountRecursionAndReportMisuse)
{
    auto pfnCase = Export<PFN_MutexCase>("MutexCase");
    ASSERT_NE(pfnCase, nullptr);
    const struct
    {
        int nCase;
        const char *pszCalls;
        int nExpected;
    } kCases[] = {
        {0, "unlock without lock", EPERM},
        {1, "lock twice on one thread", EDEADLK},
        {2, "destroy while locked", EBUSY},
        {3, "unlock from another thread", EPERM},
        {4, "try_lock while another thread holds it", EBUSY},
        {5, "recursive: two locks, one unlock, try_lock elsewhere", EBUSY},
        {6, "recursive: two locks, two unlocks, lock elsewhere", 0},
        {7, "error-checking: lock, unlock, lock, lock", EDEADLK},
    };
    for (const auto &c : kCases)
        EXPECT_EQ(pfnCase(c.nCase), c.nExpected) << c.pszCalls;
}

} // namespace
