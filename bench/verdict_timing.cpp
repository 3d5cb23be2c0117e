/*
 * Times verdict calls on generated e-mails, keeping mail generation and history restores outside
 * the measured span. RunPairs times the floor and then the verdict on the same e-mail; the other
 * two loops time verdicts alone. All three share the context's mail item and its nUnexpected
 * count, which nothing here resets.
 */
#include "verdict_timing.h"

namespace bench {

namespace {

// One timed verdict; counts an unexpected answer.
double TimedVerdict(VerdictContext *pContext, LONG bQueryOnly)
{
    const LONGLONG tStart = Ticks();
    const LONG nVerdict = pContext->pfnVerdict(pContext->pMail, nullptr, bQueryOnly);
    const LONGLONG tEnd = Ticks();
    // Checked after the second clock reading; an unexpected verdict still has its time returned.
    if (nVerdict != VerdictAllow)
        ++pContext->nUnexpected;
    return TicksToMicroseconds(tEnd - tStart);
}

} // namespace

PairRun RunPairs(VerdictContext *pContext, int nPairs, int nWarmup, LONG bQueryOnly)
{
    PairRun run;
    run.floorUs.reserve(nPairs);
    run.verdictUs.reserve(nPairs);
    run.ratios.reserve(nPairs);
    for (int i = 0; i < nWarmup + nPairs; ++i) {
        pContext->pGenerator->Next(pContext->pMail, kFullText, kFullText);

        const LONGLONG tStart = Ticks();
        const int nKeys = pContext->pFloor->Run(pContext->pMail, bQueryOnly);
        const LONGLONG tEnd = Ticks();
        if (nKeys != 5)
            ++pContext->nUnexpected;
        const double dFloor = TicksToMicroseconds(tEnd - tStart);

        const double dVerdict = TimedVerdict(pContext, bQueryOnly);
        // Warm-up pairs still count towards nUnexpected; with nWarmup 2 and nPairs 3, i runs from
        // 0 to 4 and pairs 2 to 4 are kept.
        if (i < nWarmup)
            continue;
        run.floorUs.push_back(dFloor);
        run.verdictUs.push_back(dVerdict);
        // A floor of 0 gives ratio 0 instead of a division by zero, keeping the vectors equally
        // long.
        run.ratios.push_back(dFloor > 0 ? dVerdict / dFloor : 0);
    }
    return run;
}

Summary TimeVerdicts(VerdictContext *pContext, int nCalls, LONG bQueryOnly, size_t nBodyLen,
                     const std::vector<BYTE> *pRestore)
{
    std::vector<double> samples;
    samples.reserve(nCalls);
    for (int i = 0; i < nCalls; ++i) {
        pContext->pGenerator->Next(pContext->pMail, kFullText, nBodyLen);
        if (pRestore)
            pContext->pHistory->Restore(*pRestore);
        samples.push_back(TimedVerdict(pContext, bQueryOnly));
    }
    return Summarise(samples);
}

void RunCellsInterleaved(VerdictContext *pContext, std::vector<VerdictCell> *pCells, int nRounds)
{
    // Reserved up front so that no vector has to grow between timed calls.
    for (VerdictCell &cell : *pCells)
        cell.samples.reserve(nRounds);
    for (int i = 0; i < nRounds; ++i) {
        for (VerdictCell &cell : *pCells) {
            pContext->pGenerator->Next(pContext->pMail, kFullText, cell.nBodyLen);
            if (cell.pImage)
                pContext->pHistory->Restore(*cell.pImage);
            cell.samples.push_back(TimedVerdict(pContext, cell.bQueryOnly));
        }
    }
}

} // namespace bench
