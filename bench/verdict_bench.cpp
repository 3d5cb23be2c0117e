// Cost of the real verdict call of Tolvaran.dll, loaded as a host loads it,
// against the work no implementation can avoid for one e-mail, on e-mails
// that fire none of the tests (automatic clean is on in the settings store,
// so a detection by mistake could never show an alert or the prompt; every
// answer other than "let it go" is counted and fails the run):
//  - verdict and floor paired, from a thread without COM and from a thread
//    in a single-threaded apartment, query-only and recording, against a
//    full history with 4095-byte subjects and bodies;
//  - the verdict alone from both thread kinds, the floor's hold on the
//    store's DLL let go;
//  - per-call time by body length and by history fill;
//  - the cost of each step of the call, alone;
//  - how long the stats mutex is held at worst;
//  - 1, 2, 4 and 8 processes recording at once;
//  - the module's file size and the memory a process adds with it.
// Needs the settings store registered and set as bench/run-bench does.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_mail_item.h"
#include "bench_thread.h"
#include "cost_breakdown.h"
#include "floor_work.h"
#include "history_state.h"
#include "hold_time.h"
#include "mail_generator.h"
#include "memory_probe.h"
#include "common/tolvaran_dll.h"
#include "process_load.h"
#include "report_table.h"
#include "support/com_ptr.h"
#include "support/unique_resource.h"
#include "verdict_timing.h"

using namespace ravelgate;

using namespace bench;

namespace {

struct Plan
{
    // A module that does not keep the settings store's DLL loaded makes a
    // thread without COM load and free it on every call; with a DLL that
    // keeps one TLS index per load (as this toolchain's did) the process
    // aborts past about 1080 loads. Both modes together stay well below.
    int nPairsNoCom = 200;
    int nPairsApartment = 1000;
    // The verdict alone, in blocks that alternate between the thread kinds.
    int nAloneRounds = 5;
    int nAloneCalls = 40;
    int nWarmup = 10;
    int nGrowthCalls = 300;
    int nStepRuns = 300;
    int nNoComStepRuns = 60;
    int nHoldRuns = 2000;
    int nCallsPerProcess = 300;
};

std::string ModeName(LONG bQueryOnly)
{
    return bQueryOnly ? "query-only" : "recording";
}

double MedianRatio(const PairRun &run)
{
    return Summarise(run.ratios).dMedian;
}

void AddPairRows(ReportTable *pTable, ThreadKind kind, LONG bQueryOnly, const PairRun &run)
{
    const std::string group = std::string("verdict vs floor, ") + ThreadKindName(kind);
    const std::string mode = ModeName(bQueryOnly);
    pTable->AddTimes(group, "verdict, " + mode, Summarise(run.verdictUs));
    pTable->AddTimes(group, "floor, paired with " + mode, Summarise(run.floorUs));
    pTable->Add(group, "verdict/floor, " + mode + " (median of pairwise ratios)", "", "",
                Format("%.2f", MedianRatio(run)));
}

// The history the module itself builds from 20 e-mails of the generator.
bool FillHistory(VerdictContext *pContext, std::vector<BYTE> *pFull)
{
    bool bFilled = RunOnThread(ThreadKind::Apartment, [&] {
        pContext->pHistory->Clear();
        TimeVerdicts(pContext, kHistoryCapacity, 0, kFullText, nullptr);
    });
    if (!bFilled || pContext->pHistory->Count() != kHistoryCapacity)
        return false;
    *pFull = pContext->pHistory->Snapshot();
    return true;
}

// Everything the measurements share: the module, a mail item, the history
// the module built, the floor.
struct Rig
{
    ravelgate::ComPtr<BenchMailItem> mail;
    BenchMailItem *pMail = nullptr; // mail's
    MailGenerator generator{12345u, FirstSendTime(0)};
    HistoryState history;
    FloorWork floor;
    VerdictContext context;
    std::vector<BYTE> full;
    PFN_Ravelgate_UnInitialize pfnUnInitialize = nullptr;

    Rig() = default;
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;
    ~Rig()
    {
        mail.Reset();
        if (pfnUnInitialize)
            pfnUnInitialize();
    }

    bool Open()
    {
        const moduletest::TolvaranDll &dll = moduletest::TolvaranDll::Get();
        if (!dll.pfnIsPossibleFromWorm) {
            std::fprintf(stderr, "verdict_bench: bin\\Tolvaran.dll or its export is missing\n");
            return false;
        }
        pfnUnInitialize = dll.pfnUnInitialize;
        mail.Attach(BenchMailItem::Create());
        pMail = mail.Get();
        if (!pMail || !history.Open() || !floor.Open()) {
            std::fprintf(stderr, "verdict_bench: the shared history or the stats mutex is missing\n");
            return false;
        }
        context.pfnVerdict = dll.pfnIsPossibleFromWorm;
        context.pMail = pMail;
        context.pGenerator = &generator;
        context.pFloor = &floor;
        context.pHistory = &history;
        if (!FillHistory(&context, &full)) {
            std::fprintf(stderr, "verdict_bench: the module did not record 20 e-mails\n");
            return false;
        }
        floor.SetHistory(full);
        return true;
    }
};

// Marks a stretch of the run in a trace of the Wine server's requests
// (WINEDEBUG=+server): the event's name appears in the create_event line.
void TraceMark(const char *pszName)
{
    ravelgate::ScopedHandle mark(CreateEventA(nullptr, TRUE, FALSE, pszName));
}

// "--profile N": N recording verdicts, then N floors, from a thread in an
// STA, between marks that bench/profile-requests finds in the trace.
int RunRequestProfile(int nCalls)
{
    Rig rig;
    if (!rig.Open() || nCalls <= 0)
        return 2;
    const bool bRan = RunOnThread(ThreadKind::Apartment, [&] {
        rig.history.Restore(rig.full);
        rig.floor.SetHistory(rig.full);
        TimeVerdicts(&rig.context, 3, 0, kFullText, nullptr);
        TraceMark("RavelgateBenchMark-verdict-begin");
        TimeVerdicts(&rig.context, nCalls, 0, kFullText, nullptr);
        TraceMark("RavelgateBenchMark-verdict-end");
        TraceMark("RavelgateBenchMark-floor-begin");
        for (int i = 0; i < nCalls; ++i) {
            // A new e-mail each time, as for the verdicts: the floor's own
            // history must not fill up with copies of one e-mail.
            rig.generator.Next(rig.pMail, kFullText, kFullText);
            if (rig.floor.Run(rig.pMail, 0) != 5)
                ++rig.context.nUnexpected;
        }
        TraceMark("RavelgateBenchMark-floor-end");
    });
    rig.history.Clear();
    return bRan && rig.context.nUnexpected == 0 ? 0 : 1;
}

// The verdict alone, recording into a full history, from a thread without
// COM and from one in an STA, in blocks that take turns so that both kinds
// share the machine's noise. The floor lets go of its reference on the
// store's DLL first: a thread without COM then keeps the DLL loaded only if
// the module itself does. The first calls of each block, which set up the
// block's thread and apartment, are not kept.
bool MeasureVerdictAlone(ReportTable *pTable, Rig *pRig, const Plan &plan, double *pdRatio)
{
    const ThreadKind kinds[2] = {ThreadKind::NoCom, ThreadKind::Apartment};
    std::vector<VerdictCell> cells(2);
    for (VerdictCell &cell : cells)
        cell.pImage = &pRig->full;
    pRig->floor.ReleaseStoreLibrary();
    bool bRan = true;
    for (int r = 0; r < plan.nAloneRounds; ++r) {
        for (int k = 0; k < 2; ++k) {
            bRan = RunOnThread(kinds[k],
                               [&] {
                                   std::vector<VerdictCell> warmup(1);
                                   warmup[0].pImage = &pRig->full;
                                   RunCellsInterleaved(&pRig->context, &warmup, 2);
                                   std::vector<VerdictCell> block(1);
                                   block[0].pImage = &pRig->full;
                                   RunCellsInterleaved(&pRig->context, &block, plan.nAloneCalls);
                                   cells[k].samples.insert(cells[k].samples.end(), block[0].samples.begin(),
                                                           block[0].samples.end());
                               }) &&
                   bRan;
        }
    }
    const char Group[] = "verdict alone, recording, full history";
    const Summary noCom = Summarise(cells[0].samples);
    const Summary apartment = Summarise(cells[1].samples);
    pTable->AddTimes(Group, std::string("verdict, ") + ThreadKindName(kinds[0]), noCom);
    pTable->AddTimes(Group, std::string("verdict, ") + ThreadKindName(kinds[1]), apartment);
    *pdRatio = apartment.dMedian > 0 ? noCom.dMedian / apartment.dMedian : 0;
    pTable->Add(Group, "nocom/sta (median over median)", "", "", Format("%.2f", *pdRatio));
    return bRan;
}

int RunBenchmark(const char *pszStrippedCopy)
{
    const Plan plan;
    Rig rig;
    if (!rig.Open())
        return 2;
    HistoryState &history = rig.history;
    VerdictContext &context = rig.context;
    const std::vector<BYTE> &full = rig.full;

    ReportTable table;
    bool bComplete = true;
    double dRatio[2] = {0, 0};
    const ThreadKind kinds[2] = {ThreadKind::NoCom, ThreadKind::Apartment};
    for (int k = 0; k < 2; ++k) {
        const int nPairs = kinds[k] == ThreadKind::NoCom ? plan.nPairsNoCom : plan.nPairsApartment;
        std::fprintf(stderr, "verdict_bench: %d pairs per mode, %s\n", nPairs, ThreadKindName(kinds[k]));
        PairRun query, record;
        bComplete = RunOnThread(kinds[k],
                                [&] {
                                    history.Restore(full);
                                    rig.floor.SetHistory(full);
                                    query = RunPairs(&context, nPairs, plan.nWarmup, 1);
                                    history.Restore(full);
                                    rig.floor.SetHistory(full);
                                    record = RunPairs(&context, nPairs, plan.nWarmup, 0);
                                }) &&
                    bComplete;
        AddPairRows(&table, kinds[k], 1, query);
        AddPairRows(&table, kinds[k], 0, record);
        dRatio[k] = MedianRatio(record);
    }

    std::fprintf(stderr, "verdict_bench: the verdict alone from both thread kinds\n");
    double dNoComOverSta = 0;
    bComplete = MeasureVerdictAlone(&table, &rig, plan, &dNoComOverSta) && bComplete;

    std::fprintf(stderr, "verdict_bench: growth by body length and history fill\n");
    {
        struct Row
        {
            std::string group, item;
        };
        std::vector<Row> rows;
        std::vector<VerdictCell> cells;
        const int fills[] = {0, 5, 10, 15, 20};
        std::vector<std::vector<BYTE>> images;
        for (int nFill : fills)
            images.push_back(HistoryState::Truncated(full, nFill));
        for (size_t nBodyLen : {size_t(0), size_t(1024), size_t(2048), kFullText}) {
            for (LONG bQueryOnly : {1, 0}) {
                rows.push_back({"per call by body length (STA)",
                                "body " + std::to_string(nBodyLen) + " bytes, full history, " + ModeName(bQueryOnly)});
                VerdictCell cell;
                cell.bQueryOnly = bQueryOnly;
                cell.nBodyLen = nBodyLen;
                cell.pImage = &full;
                cells.push_back(std::move(cell));
            }
        }
        for (size_t f = 0; f < images.size(); ++f) {
            for (LONG bQueryOnly : {1, 0}) {
                rows.push_back({"per call by history fill (STA)",
                                std::to_string(fills[f]) + " stored e-mails, " + ModeName(bQueryOnly)});
                VerdictCell cell;
                cell.bQueryOnly = bQueryOnly;
                cell.pImage = &images[f];
                cells.push_back(std::move(cell));
            }
        }
        bComplete =
            RunOnThread(ThreadKind::Apartment, [&] { RunCellsInterleaved(&context, &cells, plan.nGrowthCalls); }) &&
            bComplete;
        for (size_t i = 0; i < cells.size(); ++i)
            table.AddTimes(rows[i].group, rows[i].item, Summarise(cells[i].samples));
    }

    std::fprintf(stderr, "verdict_bench: cost of each step\n");
    bComplete =
        RunOnThread(ThreadKind::Apartment, [&] { MeasureCostBreakdown(&table, &context, full, plan.nStepRuns); }) &&
        bComplete;

    bComplete =
        RunOnThread(ThreadKind::NoCom, [&] { MeasureNoComBreakdown(&table, &context, full, plan.nNoComStepRuns); }) &&
        bComplete;

    std::fprintf(stderr, "verdict_bench: stats mutex hold times\n");
    bComplete = MeasureHoldTimes(&table, plan.nHoldRuns) && bComplete;
    std::fprintf(stderr, "verdict_bench: processes recording at once\n");
    bComplete = MeasureProcessLoad(&table, {1, 2, 4, 8}, plan.nCallsPerProcess, &context.nUnexpected) && bComplete;
    std::fprintf(stderr, "verdict_bench: size\n");
    bComplete = MeasureModuleSize(&table, pszStrippedCopy) && bComplete;

    history.Clear();

    std::printf("verdict_bench: real Tolvaran.dll, e-mails that fire no test, "
                "4095-byte subjects and bodies unless stated; times per call\n\n");
    table.Print();
    std::printf("\n");
    for (int k = 0; k < 2; ++k) {
        std::printf("%s, recording, full history:\n", ThreadKindName(kinds[k]));
        std::printf("verdict/floor: %.2f\n", dRatio[k]);
    }
    std::printf("verdict alone, recording, full history, median without COM over median in an STA:\n");
    std::printf("nocom/sta: %.2f\n", dNoComOverSta);
    if (context.nUnexpected) {
        std::printf("\nverdict_bench: %d calls answered otherwise than expected "
                    "(a test fired or the floor could not read its five keys): "
                    "the figures above are not valid\n",
                    context.nUnexpected);
        return 1;
    }
    if (!bComplete) {
        std::printf("\nverdict_bench: some measurements could not be made (see above)\n");
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--child") == 0)
        return ProcessLoadChild(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "--memory") == 0)
        return MemoryProbeChild();
    if (argc == 3 && std::strcmp(argv[1], "--profile") == 0)
        return RunRequestProfile(std::atoi(argv[2]));
    // "--stripped PATH": also report the size of a stripped copy.
    if (argc == 3 && std::strcmp(argv[1], "--stripped") == 0)
        return RunBenchmark(argv[2]);
    return RunBenchmark(nullptr);
}
