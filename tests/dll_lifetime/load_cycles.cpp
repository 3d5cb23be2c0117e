// dll_load_cycles.exe DLL CYCLES EXPORT [exercise]
//
// Loads and frees DLL CYCLES times, as a host that gets the library through
// COM on a thread without COM does, and reports what the cycles used up:
//   cycles=N free_tls_before=A free_tls_after=B handles_before=C handles_after=D export=ok|missing
// With "exercise", every cycle also calls the DLL's ExerciseRuntime export.
// Exit code: 0 done, 2 bad arguments, 3 the runtime aborted (it does so when
// it runs out of thread-local indexes), 4 a load failed, 5 a call failed,
// 6 the DLL was still loaded after its free.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/process_counts.h"

namespace {

typedef int(__cdecl *PFN_ExerciseRuntime)();

// One load, an optional call, one free; false with the exit code on failure.
bool Cycle(const char *pszDll, bool bExercise, int *pnExit)
{
    HMODULE hModule = LoadLibraryA(pszDll);
    if (!hModule) {
        *pnExit = 4;
        return false;
    }
    bool bOk = true;
    if (bExercise) {
        auto pfnExercise =
            reinterpret_cast<PFN_ExerciseRuntime>(reinterpret_cast<void *>(GetProcAddress(hModule, "ExerciseRuntime")));
        bOk = pfnExercise && pfnExercise() == 1;
    }
    FreeLibrary(hModule);
    if (!bOk) {
        *pnExit = 5;
        return false;
    }
    // A cycle only counts when the DLL really went: one that keeps itself
    // loaded would give back nothing and still look clean.
    if (GetModuleHandleA(pszDll)) {
        *pnExit = 6;
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4)
        return 2;
    const char *pszDll = argv[1];
    const int nCycles = atoi(argv[2]);
    const char *pszExport = argv[3];
    const bool bExercise = argc > 4 && strcmp(argv[4], "exercise") == 0;

    // A host has the system libraries loaded for good; keep them so that
    // only the DLL itself comes and goes.
    const char *const apszSystem[] = {"user32.dll",   "gdi32.dll",   "advapi32.dll", "ole32.dll",
                                      "oleaut32.dll", "shell32.dll", "ws2_32.dll"};
    for (const char *pszSystem : apszSystem)
        LoadLibraryA(pszSystem);
    // The first load may set up things the system keeps for the process.
    int nExit = 0;
    if (!Cycle(pszDll, bExercise, &nExit))
        return nExit;

    const unsigned nFreeBefore = CountFreeTlsIndexes();
    const DWORD dwHandlesBefore = HandleCount();
    int nDone = 0;
    for (; nDone < nCycles; ++nDone) {
        if (!Cycle(pszDll, bExercise, &nExit)) {
            printf("cycles=%d failed\n", nDone);
            return nExit;
        }
    }
    const unsigned nFreeAfter = CountFreeTlsIndexes();
    const DWORD dwHandlesAfter = HandleCount();

    // Still usable afterwards: an index can be had and the DLL loads again.
    const DWORD dwProbe = TlsAlloc();
    if (dwProbe == TLS_OUT_OF_INDEXES)
        return 3;
    TlsFree(dwProbe);
    HMODULE hModule = LoadLibraryA(pszDll);
    if (!hModule)
        return 4;
    const bool bExport = GetProcAddress(hModule, pszExport) != nullptr;
    FreeLibrary(hModule);

    printf("cycles=%d free_tls_before=%u free_tls_after=%u handles_before=%lu handles_after=%lu "
           "export=%s\n",
           nDone, nFreeBefore, nFreeAfter, dwHandlesBefore, dwHandlesAfter, bExport ? "ok" : "missing");
    return 0;
}
