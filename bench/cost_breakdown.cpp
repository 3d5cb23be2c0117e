/*
 * Builds lists of named steps, each a timed run with an optional untimed preparation, and hands
 * them to a round-robin timer that adds one row per step to the report table. The apartment
 * breakdown reads one generated e-mail into the module's structures and into the floor, then times
 * its steps on that e-mail; the breakdown without COM calls the generator again before both of its
 * whole-call steps. Recording changes the history, so the caller's image is copied back before the
 * recording steps and after the last round. The step lambdas refer to locals, so they must run
 * before the function that builds them returns.
 */
#include "cost_breakdown.h"

#include <objbase.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "alerting/worm_alert.h"
#include "detection/detection_settings.h"
#include "detection/email_info.h"
#include "detection/history_lock.h"
#include "detection/send_history.h"

using namespace ravelgate;

namespace bench {

namespace {

const char kGroup[] = "where the time goes (STA, one step alone)";
const char kNoComGroup[] = "where the time goes (thread without COM)";

struct Step
{
    const char *pszName;
    std::function<void()> prepare; // not timed; may be empty
    std::function<void()> run;
};

// Every step once per round, so that a change in the machine's load hits
// all of them alike.
void TimeRoundRobin(ReportTable *pTable, const char *pszGroup, const std::vector<Step> &steps, int nRuns)
{
    std::vector<std::vector<double>> samples(steps.size());
    for (int i = 0; i < nRuns; ++i) {
        for (size_t k = 0; k < steps.size(); ++k) {
            // Calling an empty std::function throws, hence the test. The clock starts after the
            // preparation has ended.
            if (steps[k].prepare)
                steps[k].prepare();
            const LONGLONG tStart = Ticks();
            steps[k].run();
            // The end tick is read before push_back runs, so growing the vector is not counted;
            // the call through std::function is.
            samples[k].push_back(TicksToMicroseconds(Ticks() - tStart));
        }
    }
    // Rows are added after the last round, in list order, so no table work falls between timed
    // steps.
    for (size_t k = 0; k < steps.size(); ++k)
        pTable->AddTimes(pszGroup, steps[k].pszName, Summarise(samples[k]));
}

} // namespace

void MeasureNoComBreakdown(ReportTable *pTable, VerdictContext *pContext, const std::vector<BYTE> &full, int nRuns)
{
    HistoryState *pState = pContext->pHistory;
    FloorWork *pFloor = pContext->pFloor;
    // Prepares both whole-call steps: another e-mail, and the full image in the module's history
    // and in the floor's own. Without it a recording run would start from what the run before it
    // had stored.
    auto next = [&] {
        pContext->pGenerator->Next(pContext->pMail, kFullText, kFullText);
        pState->Restore(full);
        pFloor->SetHistory(full);
    };
    const std::vector<Step> steps = {
        {"CoInitialize + CoUninitialize, the process's only apartment", nullptr,
         [] {
             // Any success must be balanced, S_FALSE included; a failed CoInitialize must not be.
             if (SUCCEEDED(CoInitialize(nullptr)))
                 CoUninitialize();
         }},
        {"the same around the floor's store created and five keys read", nullptr,
         [&] {
             // ReadFiveKeys lets go of its interface pointers before it returns, so none is still
             // held when the apartment ends.
             if (SUCCEEDED(CoInitialize(nullptr))) {
                 pFloor->ReadFiveKeys();
                 CoUninitialize();
             }
         }},
        {"the whole floor, recording", next, [&] { pFloor->Run(pContext->pMail, 0); }},
        {"the whole verdict call, recording", next, [&] { pContext->pfnVerdict(pContext->pMail, nullptr, 0); }},
    };
    TimeRoundRobin(pTable, kNoComGroup, steps, nRuns);
    pState->Restore(full);
    pFloor->SetHistory(full);
}

void MeasureCostBreakdown(ReportTable *pTable, VerdictContext *pContext, const std::vector<BYTE> &full, int nRuns)
{
    // Without the shared history there is nothing to compare, and the table gets no rows from
    // here.
    SendHistory *pHistory = SendHistory::Instance();
    if (!pHistory || !pHistory->OpenRegion())
        return;
    pContext->pGenerator->Next(pContext->pMail, kFullText, kFullText);

    EmailInfo *pEmail = static_cast<EmailInfo *>(std::calloc(1, sizeof(EmailInfo)));
    if (!pEmail)
        return;
    BuildEmailInfo(pContext->pMail, pEmail);
    HistoryEntry entry = {};
    pHistory->MakeEntry(&entry, pEmail);
    // Set before the first round because the similar-mail step is handed this entry; the module's
    // checksum step later writes the same value again.
    entry.dwBodyCrc = SendHistory::BodyChecksum(entry.pszBody, entry.nBodyLen);
    DetectionSettings settings;
    ReadDetectionSettings(&settings);
    INT32 nReason = ReasonNone;
    HistoryState *pState = pContext->pHistory;
    // Two restores, so that a step puts back just the history its own run works on.
    auto restore = [&] { pState->Restore(full); };
    auto floorRestore = [&] { pContext->pFloor->SetHistory(full); };
    // The floor's steps work on the same e-mail as the module's.
    pContext->pFloor->ReadMail(pContext->pMail);
    // Needs the body and length that ReadMail has just stored; the floor's comparison and Record
    // then use the checksum.
    pContext->pFloor->ChecksumBody();

    // The e-mail stays the same in all rounds, so Record would add another copy with an equal body
    // checksum each time. Without the restore, twenty rounds would fill the floor's history with
    // copies, and the comparison meant to meet unlike e-mails would find them all alike.
    std::vector<Step> steps = {
        {"floor + module: CoInitialize + CoUninitialize, nested", nullptr,
         [] {
             if (SUCCEEDED(CoInitialize(nullptr)))
                 CoUninitialize();
         }},
        {"floor: store created and introduced, five keys read (its DLL kept)", nullptr,
         [&] { pContext->pFloor->ReadFiveKeys(); }},
        {"floor: mail item's texts (whole characters) and time read", nullptr,
         [&] { pContext->pFloor->ReadMail(pContext->pMail); }},
        {"floor + module: mail item asked for verdict events", nullptr,
         [&] { pContext->pFloor->AskForVerdictEvents(pContext->pMail); }},
        {"floor: body checksum, 4095 bytes", nullptr, [&] { pContext->pFloor->ChecksumBody(); }},
        {"floor: send-rate test (one mutex turn)", nullptr, [&] { pContext->pFloor->TestRate(); }},
        {"floor: least similar-mail comparison, full history (one mutex turn)", floorRestore,
         [&] { pContext->pFloor->TestSimilar(); }},
        {"floor: oldest dropped, 19 slots moved, new slot written (one mutex turn)", floorRestore,
         [&] { pContext->pFloor->Record(); }},
        {"module: settings read (store created and introduced, five keys)", nullptr,
         [] {
             DetectionSettings read;
             ReadDetectionSettings(&read);
         }},
        {"floor + module: one wait + release of the stats mutex", nullptr,
         [&] { HistoryLock lock(pHistory->StatsMutex()); }},
        // The module no longer makes this wait; kept to show what it saves.
        {"a wait on a null skip handle (not made by the module)", nullptr, [] { WaitForSingleObject(nullptr, 0); }},
        {"module: alert coordinator made and destroyed (alert mutex)", nullptr, [] { WormAlert alert; }},
        {"module: e-mail read from the mail item and freed", nullptr,
         [&] {
             EmailInfo *pRead = static_cast<EmailInfo *>(std::calloc(1, sizeof(EmailInfo)));
             BuildEmailInfo(pContext->pMail, pRead);
             FreeEmailInfo(pRead);
         }},
        {"module: body checksum, 4095 bytes", nullptr,
         [&] { entry.dwBodyCrc = SendHistory::BodyChecksum(entry.pszBody, entry.nBodyLen); }},
        {"module: send-rate test, full history (one mutex turn)", restore,
         [&] { pHistory->TestRate(&entry, &settings); }},
        {"module: similar-mail test, 20 unlike e-mails (one mutex turn)", restore,
         [&] { pHistory->TestPattern(&entry, &settings); }},
        {"module: whole evaluation, query-only", restore, [&] { pHistory->Evaluate(pEmail, &settings, &nReason, 1); }},
        {"module: whole evaluation, recording into a full history", restore,
         [&] { pHistory->Evaluate(pEmail, &settings, &nReason, 0); }},
    };

    TimeRoundRobin(pTable, kGroup, steps, nRuns);
    restore();
    floorRestore();

    // The entry's texts are freed separately from the e-mail, and not before the timing is over,
    // as the step lambdas refer to the entry.
    std::free(entry.pszSubject);
    std::free(entry.pszBody);
    FreeEmailInfo(pEmail);
}

} // namespace bench
