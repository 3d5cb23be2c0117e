#include "module/exports.h"

#include "alerting/auto_mode.h"
#include "alerting/worm_alert.h"
#include "detection/detection_settings.h"
#include "detection/email_info.h"
#include "detection/send_history.h"
#include "module/fault_guard.h"
#include "support/icon_set.h"

#include <ravelgate/ravelgate.h>

#include <cstdlib>

namespace {

// Everything the end of the call needs, kept outside the guarded frames: a
// fault inside a component leaves those frames without running destructors.
// The progress fields are volatile so that each change is in memory before
// the next call that might fault; the compiler cannot see such an exit.
struct VerdictCall
{
    IUnknown *pMailItem;
    HANDLE hSkipEvent;
    LONG bQueryOnly;
    WormAlert *pAlert;

    EmailInfo *volatile pEmail;     // allocated by the call; null again once freed
    MailItem *volatile pMail;       // the call's reference on the mail item; null once released
    volatile bool bComInitialised;  // true until this call's CoUninitialize
    volatile bool bAlerting;        // inside WormAlert::Show, which holds the alert mutex
    SendHistory *volatile pEvaluating; // inside SendHistory::Evaluate, which takes the stats mutex
    volatile LONG nVerdict;         // 0 until decided
    DetectionSettings settings;
    INT32 nReason;
};

// The record is taken out of the call before it is freed, so a fault while
// freeing cannot make the cleanup free it a second time.
void ReleaseEmail(VerdictCall *pCall)
{
    EmailInfo *pEmail = pCall->pEmail;
    pCall->pEmail = nullptr;
    if (pEmail)
        FreeEmailInfo(pEmail);
}

// Taken out of the call before the release, for the same reason.
void ReleaseMail(VerdictCall *pCall)
{
    MailItem *pMail = pCall->pMail;
    pCall->pMail = nullptr;
    if (pMail)
        pMail->Release();
}

// The reference is held in the call rather than in a frame of the reading,
// so that a fault inside the mail item still gives it back.
void ReadEmail(VerdictCall *pCall, EmailInfo *pEmail)
{
    if (!pCall->pMailItem)
        return;
    MailItem *pMail = nullptr;
    if (FAILED(pCall->pMailItem->QueryInterface(IID_MailItem, reinterpret_cast<void **>(&pMail))) ||
        !pMail)
        return;
    pCall->pMail = pMail;
    ReadEmailInfo(pMail, pEmail);
    ReleaseMail(pCall);
}

// With COM initialised: history, settings, e-mail, heuristics, alert.
void JudgeInApartment(VerdictCall *pCall)
{
    SendHistory *pHistory = SendHistory::Instance();
    if (!pHistory) {
        pCall->nVerdict = VerdictAllow;
        return;
    }

    ReadDetectionSettings(&pCall->settings);
    if (pCall->settings.bEnabled == 0) {
        pCall->nVerdict = VerdictAllow;
        return;
    }

    EmailInfo *pEmail = static_cast<EmailInfo *>(calloc(1, sizeof(EmailInfo)));
    if (!pEmail)
        return; // ends as an exception would: no verdict
    pCall->pEmail = pEmail;
    ReadEmail(pCall, pEmail);

    pCall->pEvaluating = pHistory;
    const BOOL bFired = pHistory->Evaluate(pEmail, &pCall->settings, &pCall->nReason,
                                           pCall->bQueryOnly);
    pCall->pEvaluating = nullptr;
    if (!bFired) {
        pCall->nVerdict = VerdictAllow;
    } else if (pCall->bQueryOnly) {
        pCall->nVerdict = VerdictReported;
    } else if (pCall->settings.bAutoClean) {
        pCall->nVerdict = VerdictStop;
    } else {
        LoadIconSet();
        pCall->pAlert->Init(pEmail, &pCall->settings, pCall->nReason);
        pCall->bAlerting = true;
        pCall->nVerdict = pCall->pAlert->Show();
        pCall->bAlerting = false;
        // Asked once the alert has let go of the alert mutex, and without
        // effect on this verdict. Only a tick (1) turns automatic clean on:
        // -1, a prompt that could not be shown, is no answer at all.
        if (!IsAutoModeSet() && RunAutoModePrompt() == 1)
            EnableAutoClean();
    }

    ReleaseEmail(pCall);
}

void Judge(void *pContext)
{
    VerdictCall *pCall = static_cast<VerdictCall *>(pContext);

    // A null handle is never signalled: its wait could only fail, a server
    // round trip for nothing, so it is not made.
    if (pCall->hSkipEvent && WaitForSingleObject(pCall->hSkipEvent, 0) == WAIT_OBJECT_0) {
        pCall->nVerdict = VerdictAllow;
        return;
    }
    // Fails on a thread already in the multithreaded apartment.
    if (FAILED(CoInitialize(nullptr))) {
        pCall->nVerdict = VerdictAllow;
        return;
    }
    pCall->bComInitialised = true;

    JudgeInApartment(pCall);

    pCall->bComInitialised = false;
    CoUninitialize();
}

void ReleaseEmailGuarded(void *pContext)
{
    ReleaseEmail(static_cast<VerdictCall *>(pContext));
}

void ReleaseMailGuarded(void *pContext)
{
    ReleaseMail(static_cast<VerdictCall *>(pContext));
}

// Ends a call that a fault or an exception cut short, in the order of a
// normal end: the mail item, the e-mail record, COM, then (in the caller)
// the alert. The mail item's own Release may fault too; it is guarded.
void EndInterruptedCall(VerdictCall *pCall)
{
    if (pCall->pMail)
        RunGuarded(ReleaseMailGuarded, pCall, nullptr);
    if (pCall->pEmail)
        RunGuarded(ReleaseEmailGuarded, pCall, nullptr);
    if (pCall->bComInitialised) {
        pCall->bComInitialised = false;
        CoUninitialize();
    }
    // Cut short inside the history (a region another process spoiled), the
    // thread may still own the stats mutex, and every other process's
    // e-mail would wait for it. Releasing a mutex this thread does not own
    // fails and changes nothing, so release until it fails.
    if (SendHistory *pHistory = pCall->pEvaluating) {
        pCall->pEvaluating = nullptr;
        for (int nLevel = 0; nLevel < 16 && pHistory->StatsMutex().Release(); ++nLevel) {
        }
    }
    // Cut short inside the alert, the thread still owns the alert mutex:
    // closing our handle would not release it, and every other process's
    // alert would wait for it for as long as this thread lives.
    if (pCall->bAlerting) {
        pCall->bAlerting = false;
        pCall->pAlert->AlertMutex().Release();
    }
}

} // namespace

LONG WINAPI Ravelgate_IsPossibleFromWorm(IUnknown *pMailItem, HANDLE hSkipEvent, LONG bQueryOnly)
{
    try {
        WormAlert alert;
        VerdictCall call = {};
        call.pMailItem = pMailItem;
        call.hSkipEvent = hSkipEvent;
        call.bQueryOnly = bQueryOnly;
        call.pAlert = &alert;
        call.nVerdict = VerdictNone;

        if (RunGuarded(Judge, &call, nullptr) != GuardReturned)
            EndInterruptedCall(&call);
        return call.nVerdict;
    } catch (...) {
        return VerdictNone;
    }
}
