/*
 * Finds what the module adds to a process's memory by measuring in a fresh child process, where
 * nothing the benchmark did earlier can blur the figures. The child takes three measurements,
 * before loading, after loading and after one call, and prints the differences as text lines. The
 * parent starts it with --memory, parses those lines into table rows and adds the module's file
 * sizes from the directory entry. The stage names and the order of the four numbers must therefore
 * agree between PrintDelta and the parser.
 */
#include "memory_probe.h"

#include <windows.h>
#include <objbase.h>
#include <psapi.h>

#include <ravelgate/ravelgate.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_mail_item.h"
#include "mail_generator.h"
#include "common/tolvaran_dll.h"
#include "common/child_process.h"
#include "support/com_ptr.h"
#include "verdict_timing.h"

namespace bench {

namespace {

struct MemoryFigures
{
    SIZE_T nPrivate = 0; // committed MEM_PRIVATE pages (heaps, stacks)
    SIZE_T nMapped = 0;  // committed MEM_MAPPED views (sections, data files)
    SIZE_T nImage = 0;   // committed MEM_IMAGE pages (loaded DLLs)
    // GetProcessMemoryInfo's PagefileUsage. Wine 8 reports PrivateUsage as
    // 0 always and PagefileUsage as the anonymous pages the process has
    // touched, so this tells what is resident, not what is committed.
    SIZE_T nTouched = 0;
};

// Walks the whole address space with VirtualQuery: the figures Windows
// itself would count as committed, page by page, whatever the process
// counters of the system report.
MemoryFigures Measure()
{
    MemoryFigures figures;
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    BYTE *p = static_cast<BYTE *>(system.lpMinimumApplicationAddress);
    MEMORY_BASIC_INFORMATION info;
    // Ends at the top of the application range or at the first query that does not fill the
    // structure. Reserved and free regions are passed over without being counted.
    while (p < static_cast<BYTE *>(system.lpMaximumApplicationAddress) &&
           VirtualQuery(p, &info, sizeof(info)) == sizeof(info)) {
        if (info.State == MEM_COMMIT) {
            if (info.Type == MEM_PRIVATE)
                figures.nPrivate += info.RegionSize;
            else if (info.Type == MEM_MAPPED)
                figures.nMapped += info.RegionSize;
            else if (info.Type == MEM_IMAGE)
                figures.nImage += info.RegionSize;
        }
        // Pages within a region share state, type and protection, so the walk can jump to its end;
        // starting from BaseAddress keeps the steps on region borders.
        p = static_cast<BYTE *>(info.BaseAddress) + info.RegionSize;
    }
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof(counters);
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters),
                             sizeof(counters)))
        figures.nTouched = counters.PagefileUsage;
    return figures;
}

void PrintDelta(const char *pszStage, const MemoryFigures &before, const MemoryFigures &after)
{
    // Converted to signed before subtracting, because a figure can shrink between two stages and
    // SIZE_T would wrap.
    auto delta = [](SIZE_T a, SIZE_T b) { return static_cast<long long>(b) - static_cast<long long>(a); };
    std::printf("%s %lld %lld %lld %lld\n", pszStage, delta(before.nPrivate, after.nPrivate),
                delta(before.nMapped, after.nMapped), delta(before.nImage, after.nImage),
                delta(before.nTouched, after.nTouched));
}

std::string Kilobytes(long long nBytes)
{
    // The sign is always printed, so 1536 bytes read "+1.5 KiB" and a loss shows a minus.
    return Format("%+.1f KiB", static_cast<double>(nBytes) / 1024.0);
}

} // namespace

// Body of the child process. Exit code 3 means COM could not be entered, 4 that the module or its
// export was not found; the parent takes any code but 0 as a failed probe.
int MemoryProbeChild()
{
    if (FAILED(CoInitialize(nullptr)))
        return 3;
    // The settings store's own DLL and COM's first activation are not the
    // module's cost: have them in the process before the baseline.
    {
        // The inner scope releases the store before the baseline is taken. The result is not
        // checked, as the object itself is not used.
        ravelgate::ComPtr<IUnknown> store;
        CoCreateInstance(CLSID_SettingsStore, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, store.ReceiveVoid());
    }
    ravelgate::ComPtr<BenchMailItem> mail;
    mail.Attach(BenchMailItem::Create());
    BenchMailItem *pMail = mail.Get();
    MailGenerator generator(4242u, FirstSendTime(9));
    generator.Next(pMail, kFullText, kFullText);
    const std::string path = moduletest::BinFolder() + RAVELGATE_MODULE_NAME;

    // Taken after the mail item, its texts and the path exist, so that their allocations do not
    // count towards the module.
    const MemoryFigures before = Measure();
    HMODULE hModule = LoadLibraryA(path.c_str());
    const MemoryFigures loaded = Measure();
    auto pfnVerdict = moduletest::ProcAddress<PFN_Ravelgate_IsPossibleFromWorm>(hModule, RAVELGATE_EXPORT_VERDICT);
    if (!hModule || !pfnVerdict)
        return 4;
    // Query-only: the first call maps the history but leaves it unchanged.
    const LONG nVerdict = pfnVerdict(pMail, nullptr, 1);
    const MemoryFigures called = Measure();

    PrintDelta("load", before, loaded);
    // Also measured from the baseline, so this line includes the cost of loading; the call alone
    // is the difference between the two lines.
    PrintDelta("first_call", before, called);
    std::printf("verdict %ld\n", static_cast<long>(nVerdict));
    std::fflush(stdout);
    // The mail item is let go while the thread is still in its apartment.
    mail.Reset();
    CoUninitialize();
    return 0;
}

bool MeasureModuleSize(ReportTable *pTable, const char *pszStrippedCopy)
{
    WIN32_FILE_ATTRIBUTE_DATA attributes = {};
    const std::string path = moduletest::BinFolder() + RAVELGATE_MODULE_NAME;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &attributes))
        return false;
    pTable->Add("size", "Tolvaran.dll file, as built", "", "",
                Format("%.0f bytes", static_cast<double>(attributes.nFileSizeLow)));
    // The stripped copy is optional: a null path leaves out its row, but a path that cannot be
    // read fails the whole measurement.
    if (pszStrippedCopy) {
        if (!GetFileAttributesExA(pszStrippedCopy, GetFileExInfoStandard, &attributes))
            return false;
        pTable->Add("size", "Tolvaran.dll file, debug sections stripped", "", "",
                    Format("%.0f bytes", static_cast<double>(attributes.nFileSizeLow)));
    }

    std::string output;
    if (RunChild(SiblingPath("verdict_bench.exe"), "--memory", &output, 60000) != 0) {
        std::fprintf(stderr, "verdict_bench: the memory probe failed: %s\n", output.c_str());
        return false;
    }
    bool bSeen[2] = {false, false};
    for (const std::string &line : SplitLines(output)) {
        long long nPrivate = 0, nMapped = 0, nImage = 0, nUsage = 0;
        char szStage[32] = {};
        // Five fields are required, which drops the child's verdict line with its two. The width
        // of 31 leaves room for the terminating zero in szStage.
        if (std::sscanf(line.c_str(), "%31s %lld %lld %lld %lld", szStage, &nPrivate, &nMapped, &nImage, &nUsage) != 5)
            continue;
        const bool bLoad = std::strcmp(szStage, "load") == 0;
        const bool bFirst = std::strcmp(szStage, "first_call") == 0;
        if (!bLoad && !bFirst)
            continue;
        bSeen[bLoad ? 0 : 1] = true;
        const std::string stage = bLoad ? "after LoadLibrary" : "after LoadLibrary + first call";
        pTable->Add("size", "private committed " + stage + " (VirtualQuery)", "", "", Kilobytes(nPrivate));
        pTable->Add("size", "mapped committed " + stage + " (VirtualQuery)", "", "", Kilobytes(nMapped));
        pTable->Add("size", "image committed " + stage + " (VirtualQuery)", "", "", Kilobytes(nImage));
        pTable->Add("size", "touched anonymous pages " + stage + " (PagefileUsage)", "", "", Kilobytes(nUsage));
    }
    // Both stages must have been reported; with one missing the result is false, though the rows
    // of the other are already in the table.
    return bSeen[0] && bSeen[1];
}

} // namespace bench
