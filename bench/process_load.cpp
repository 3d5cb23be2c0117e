/*
 * Measures how fast several processes get verdicts when they run side by side. For each process
 * count the parent starts the copies, waits on a semaphore until each has reported ready, and sets
 * one event to let them go. Each copy times its own calls and prints the figures as text after its
 * last call; the parent parses that text, merges the samples and adds one table row. The two sides
 * must agree on the argument order and on the line prefixes of the output.
 */
#include "process_load.h"

#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench_mail_item.h"
#include "mail_generator.h"
#include "common/tolvaran_dll.h"
#include "sample_stats.h"
#include "common/child_process.h"
#include "support/com_ptr.h"
#include "verdict_timing.h"

namespace bench {

namespace {

constexpr DWORD kChildTimeoutMs = 120000;

struct ChildResult
{
    LONGLONG tStart = 0;
    LONGLONG tEnd = 0;
    // Warm-up calls count here too, although their times are dropped.
    int nUnexpected = 0;
    std::vector<double> samples;
    bool bComplete = false;
};

// Lines may come in any order and unknown ones are skipped, so a copy that prints only an error
// leaves bComplete false. A missing "unexpected" line does not.
ChildResult ParseChild(const std::string &output)
{
    ChildResult result;
    bool bStart = false, bEnd = false, bSamples = false;
    for (const std::string &line : SplitLines(output)) {
        if (line.compare(0, 6, "start ") == 0) {
            result.tStart = std::strtoll(line.c_str() + 6, nullptr, 10);
            bStart = true;
        } else if (line.compare(0, 4, "end ") == 0) {
            result.tEnd = std::strtoll(line.c_str() + 4, nullptr, 10);
            bEnd = true;
        } else if (line.compare(0, 11, "unexpected ") == 0) {
            result.nUnexpected = std::atoi(line.c_str() + 11);
        } else if (line.compare(0, 8, "samples ") == 0) {
            const char *p = line.c_str() + 8;
            char *pEnd = nullptr;
            // strtod leaves pEnd at p when no number is left, which ends the loop: "samples 12.50
            // 9.75" gives two values.
            for (double d = std::strtod(p, &pEnd); pEnd != p; d = std::strtod(p, &pEnd)) {
                result.samples.push_back(d);
                p = pEnd;
            }
            bSamples = true;
        }
    }
    result.bComplete = bStart && bEnd && bSamples;
    return result;
}

// Runs nProcesses copies at once; false when one failed.
bool RunRound(int nProcesses, int nCalls, std::vector<ChildResult> *pResults)
{
    // The process ID keeps two benchmarks running at once apart, and the count keeps the rounds
    // apart: process 4321 with 8 copies uses "4321-8".
    const std::string suffix = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(nProcesses);
    const std::string startName = "RavelgateBenchStart-" + suffix;
    const std::string readyName = "RavelgateBenchReady-" + suffix;
    // Manual reset: one SetEvent releases every waiting copy, and the event stays set for a copy
    // that reaches its wait late.
    ravelgate::ScopedHandle start(CreateEventA(nullptr, TRUE, FALSE, startName.c_str()));
    ravelgate::ScopedHandle ready(CreateSemaphoreA(nullptr, 0, nProcesses, readyName.c_str()));
    if (!start || !ready)
        return false;

    const std::string exe = SiblingPath("verdict_bench.exe");
    std::vector<std::unique_ptr<ChildProcess>> children;
    bool bOk = true;
    for (int i = 0; i < nProcesses && bOk; ++i) {
        children.push_back(std::make_unique<ChildProcess>());
        const std::string args =
            "--child " + std::to_string(i) + " " + std::to_string(nCalls) + " " + startName + " " + readyName;
        bOk = children.back()->Start(exe, args);
    }
    // Every copy loaded and warm before any of them starts.
    for (int i = 0; i < nProcesses && bOk; ++i)
        bOk = WaitForSingleObject(ready.Get(), 60000) == WAIT_OBJECT_0;
    // Set only when all copies have reported ready. Otherwise the loop below ends them instead of
    // collecting results.
    if (bOk)
        SetEvent(start.Get());
    for (auto &child : children) {
        // One failure spoils the round: the copies after the failed one are terminated without
        // being read.
        if (!bOk) {
            child->Terminate();
            continue;
        }
        DWORD dwExit = 0;
        std::string output;
        bOk = child->Finish(kChildTimeoutMs, &dwExit, &output) && dwExit == 0;
        ChildResult result = ParseChild(output);
        bOk = bOk && result.bComplete;
        if (!bOk)
            std::fprintf(stderr, "verdict_bench: a recording process failed: %s\n", output.c_str());
        pResults->push_back(std::move(result));
    }
    return bOk;
}

} // namespace

// Stops at the first round that fails; rows of earlier rounds stay in the table. A count of 0 also
// ends here, because a semaphore cannot have a maximum of 0, so results.front() below has an
// element.
bool MeasureProcessLoad(ReportTable *pTable, const std::vector<int> &processCounts, int nCalls, int *pnUnexpected)
{
    for (int nProcesses : processCounts) {
        std::vector<ChildResult> results;
        if (!RunRound(nProcesses, nCalls, &results))
            return false;
        // QueryPerformanceCounter runs on one clock for every process of
        // the machine, so the copies' start and end times compare.
        LONGLONG tFirst = results.front().tStart, tLast = results.front().tEnd;
        std::vector<double> samples;
        for (const ChildResult &result : results) {
            tFirst = result.tStart < tFirst ? result.tStart : tFirst;
            tLast = result.tEnd > tLast ? result.tEnd : tLast;
            samples.insert(samples.end(), result.samples.begin(), result.samples.end());
            *pnUnexpected += result.nUnexpected;
        }
        // From the earliest start to the latest end: 8 copies of 300 calls within 2 s make 2400 /
        // 2 = 1200 e-mails/s. The span includes generating the e-mails, which the per-call times
        // leave out.
        const double dSeconds = TicksToMicroseconds(tLast - tFirst) / 1e6;
        const double dPerSecond = dSeconds > 0 ? static_cast<double>(samples.size()) / dSeconds : 0;
        pTable->AddTimes("processes recording at once",
                         std::to_string(nProcesses) + " x " + std::to_string(nCalls) + " e-mails", Summarise(samples),
                         Format("%.0f e-mails/s", dPerSecond));
    }
    return true;
}

// Exit codes: 2 for bad arguments or unopened handles, 3 for COM, 4 for the module or mail item, 5
// when the start event does not come.
int ProcessLoadChild(int argc, char **argv)
{
    if (argc != 6)
        return 2;
    const int nIndex = std::atoi(argv[2]);
    const int nCalls = std::atoi(argv[3]);
    ravelgate::ScopedHandle start(OpenEventA(SYNCHRONIZE, FALSE, argv[4]));
    ravelgate::ScopedHandle ready(OpenSemaphoreA(SEMAPHORE_MODIFY_STATE, FALSE, argv[5]));
    if (!start || !ready || nCalls <= 0)
        return 2;

    // A mail client's window thread: in its apartment before it sends.
    if (FAILED(CoInitialize(nullptr)))
        return 3;
    const moduletest::TolvaranDll &dll = moduletest::TolvaranDll::Get();
    ravelgate::ComPtr<BenchMailItem> mail;
    mail.Attach(BenchMailItem::Create());
    BenchMailItem *pMail = mail.Get();
    if (!dll.pfnIsPossibleFromWorm || !pMail) {
        std::printf("error: the module or the mail item is missing\n");
        return 4;
    }
    // Each copy gets its own seed and first send time: index 0 uses seed 23757, index 1 uses
    // 31676. Index + 1 leaves FirstSendTime(0) to the parent's own generator.
    MailGenerator generator(7919u * (nIndex + 3), FirstSendTime(nIndex + 1));
    int nUnexpected = 0;
    auto call = [&] {
        // Outside the timed stretch, so only the verdict call is measured.
        generator.Next(pMail, kFullText, kFullText);
        const LONGLONG tStart = Ticks();
        const LONG nVerdict = dll.pfnIsPossibleFromWorm(pMail, nullptr, 0);
        const double dUs = TicksToMicroseconds(Ticks() - tStart);
        if (nVerdict != VerdictAllow)
            ++nUnexpected;
        return dUs;
    };
    // The first calls may carry one-time loading costs, so they run before this copy reports
    // ready.
    for (int i = 0; i < 3; ++i)
        call();

    ReleaseSemaphore(ready.Get(), 1, nullptr);
    if (WaitForSingleObject(start.Get(), 60000) != WAIT_OBJECT_0)
        return 5;
    std::vector<double> samples;
    // Keeps the vector from growing, and so allocating, during the measured run.
    samples.reserve(nCalls);
    const LONGLONG tFirst = Ticks();
    for (int i = 0; i < nCalls; ++i)
        samples.push_back(call());
    const LONGLONG tLast = Ticks();

    std::printf("start %lld\nend %lld\nunexpected %d\nsamples", tFirst, tLast, nUnexpected);
    for (double d : samples)
        std::printf(" %.2f", d);
    std::printf("\n");
    std::fflush(stdout);

    // The mail item is a COM object, so it is released before the module shuts down and the
    // apartment closes.
    mail.Reset();
    if (dll.pfnUnInitialize)
        dll.pfnUnInitialize();
    CoUninitialize();
    return 0;
}

} // namespace bench
