// Timed calls of the real verdict export, alone or paired with the floor.
#pragma once

#include <ravelgate/ravelgate.h>

#include <vector>

#include "bench_mail_item.h"
#include "floor_work.h"
#include "history_state.h"
#include "mail_generator.h"
#include "sample_stats.h"

namespace bench {

constexpr size_t kFullText = RAVELGATE_MAIL_TEXT_SIZE - 1; // 4095 bytes

struct VerdictContext
{
    PFN_Ravelgate_IsPossibleFromWorm pfnVerdict = nullptr;
    BenchMailItem *pMail = nullptr;
    MailGenerator *pGenerator = nullptr;
    FloorWork *pFloor = nullptr;
    HistoryState *pHistory = nullptr;
    // Verdicts other than "let it go" and floors that could not run: each
    // one means the figures measured something else than intended.
    int nUnexpected = 0;
};

struct PairRun
{
    std::vector<double> floorUs;
    std::vector<double> verdictUs;
    std::vector<double> ratios; // verdict / floor of the same pair
};

// Floor, verdict, floor, verdict, ... so that noise hits both alike. The
// first nWarmup pairs are not kept.
PairRun RunPairs(VerdictContext *pContext, int nPairs, int nWarmup, LONG bQueryOnly);

// nCalls verdicts on e-mails with a full-length subject and a body of
// nBodyLen bytes. With pRestore, the history is put back to that image
// before every call (outside the timing), so a recording call always meets
// the same history.
Summary TimeVerdicts(VerdictContext *pContext, int nCalls, LONG bQueryOnly, size_t nBodyLen,
                     const std::vector<BYTE> *pRestore);

// One condition of a growth table.
struct VerdictCell
{
    LONG bQueryOnly = 0;
    size_t nBodyLen = kFullText;
    const std::vector<BYTE> *pImage = nullptr; // the history before each call
    std::vector<double> samples;
};

// nRounds rounds, each making one call per cell in turn, so that the cells
// of a table are measured side by side and share the machine's noise.
void RunCellsInterleaved(VerdictContext *pContext, std::vector<VerdictCell> *pCells, int nRounds);

} // namespace bench
