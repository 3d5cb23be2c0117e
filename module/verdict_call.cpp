#include "module/exports.h"
#include "module/verdict_events.h"

#include "alerting/auto_mode.h"
#include "alerting/sending_program.h"
#include "alerting/worm_alert.h"
#include "detection/detection_settings.h"
#include "detection/email_info.h"
#include "detection/send_history.h"
#include "support/fault_guard.h"
#include "support/foreign_call.h"
#include "support/icon_set.h"
#include "support/unique_resource.h"

#include <ravelgate/ravelgate.h>

#include <cstdlib>
#include <exception>
#include <memory>

namespace ravelgate {

namespace {

// Frees the e-mail record on the way out.
struct EmailInfoDeleter
{
    void operator()(EmailInfo *pEmail) const noexcept { FreeEmailInfo(pEmail); }
};
using ScopedEmailInfo = std::unique_ptr<EmailInfo, EmailInfoDeleter>;

// This call's COM apartment, left on the way out when it was entered.
class ComApartment
{
public:
    ComApartment() = default;
    ~ComApartment()
    {
        if (m_bEntered)
            CoUninitialize();
    }
    ComApartment(const ComApartment &) = delete;
    ComApartment &operator=(const ComApartment &) = delete;

    // Fails on a thread already in the multithreaded apartment.
    bool Enter()
    {
        m_bEntered = SUCCEEDED(CoInitialize(nullptr));
        return m_bEntered;
    }

private:
    bool m_bEntered = false;
};

// The call's state, owned by the exported function's own frame: a fault in
// a component arrives as an exception and unwinds the frames below to
// here, so the owners give everything back in the order of a normal end
// (the mail item, the e-mail record, COM, then the alert). Only a fault in
// our own code still ends the guarded frames by longjmp; pEvaluating is
// for that last resort.
struct VerdictCall
{
    IUnknown *pMailItem = nullptr;
    HANDLE hSkipEvent = nullptr;
    LONG bQueryOnly = 0;

    WormAlert alert;
    ComApartment apartment;
    ScopedEmailInfo email;
    ForeignPtr<MailItem> mail;
    SendHistory *volatile pEvaluating = nullptr; // inside Evaluate, which takes the stats mutex
    volatile LONG nVerdict = VerdictNone;        // 0 until decided
    DetectionSettings settings = {};
    INT32 nReason = ReasonNone;
};

void ReadEmail(VerdictCall *pCall)
{
    if (!pCall->pMailItem)
        return;
    IUnknown *pItem = pCall->pMailItem;
    void **ppMail = pCall->mail.ReceiveVoid();
    const HRESULT hr = CallForeign([&] { return pItem->QueryInterface(IID_MailItem, ppMail); });
    if (SUCCEEDED(hr) && pCall->mail)
        ReadEmailInfo(pCall->mail.Get(), pCall->email.get());
    pCall->mail.Reset();
}

// The name the alert gives the program that sends: the host's words, else
// this process. Asked only when an alert is to be shown.
void NameSender(VerdictCall *pCall, EmailInfo *pEmail)
{
    ScopedHeapText fromHost(static_cast<char *>(std::calloc(RAVELGATE_MAIL_TEXT_SIZE, 1)));
    if (fromHost && pCall->pMailItem) {
        IUnknown *pItem = pCall->pMailItem;
        void **ppMail = pCall->mail.ReceiveVoid();
        const HRESULT hr = CallForeign([&] { return pItem->QueryInterface(IID_MailItem, ppMail); });
        if (SUCCEEDED(hr) && pCall->mail)
            ReadSendingProgram(pCall->mail.Get(), fromHost.Get(), RAVELGATE_MAIL_TEXT_SIZE);
        pCall->mail.Reset();
    }
    char szShown[kShownProgramCapacity];
    NameSendingProgram(CP_ACP, fromHost.Get(), szShown);
    std::free(pEmail->pszSendingProgram);
    pEmail->pszSendingProgram = _strdup(szShown);
}

// The program an event names when no alert is shown: this process. The
// host's own words are asked for only when an alert is to name them.
void NameThisProcess(EmailInfo *pEmail)
{
    char szShown[kShownProgramCapacity];
    NameSendingProgram(CP_ACP, nullptr, szShown);
    std::free(pEmail->pszSendingProgram);
    pEmail->pszSendingProgram = _strdup(szShown);
}

// Tells a host that offers VerdictEvents how the verdict came about; its
// answer changes nothing.
void ReportVerdict(VerdictCall *pCall, LONG nHandling, LONG nAnswer, HRESULT hrAlert)
{
    if (!pCall->pMailItem)
        return;
    IUnknown *pItem = pCall->pMailItem;
    ForeignPtr<VerdictEvents> events;
    void **ppEvents = events.ReceiveVoid();
    const HRESULT hr = CallForeign([&] { return pItem->QueryInterface(IID_VerdictEvents, ppEvents); });
    if (FAILED(hr) || !events)
        return;
    const LONG nVerdict = pCall->nVerdict;
    const LONG nReason = pCall->nReason;
    CallForeign([&] { return events->OnVerdict(nVerdict, nHandling, nReason, nAnswer, hrAlert); });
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

    pCall->email.reset(static_cast<EmailInfo *>(calloc(1, sizeof(EmailInfo))));
    if (!pCall->email)
        return; // ends as an exception would: no verdict
    EmailInfo *pEmail = pCall->email.get();
    ReadEmail(pCall);

    pCall->pEvaluating = pHistory;
    const bool bFired = pHistory->Evaluate(pEmail, &pCall->settings, &pCall->nReason, pCall->bQueryOnly);
    pCall->pEvaluating = nullptr;
    // Written once the stats mutex is let go, so no other process waits on it.
    INT32 nSpoiledCount = 0;
    if (pHistory->TakeSpoiledCount(&nSpoiledCount))
        WriteHistorySpoiledEvent(nSpoiledCount);
    LONG nHandling = VerdictHandlingNotFlagged;
    LONG nAnswer = 0;
    HRESULT hrAlert = S_OK;
    if (!bFired) {
        pCall->nVerdict = VerdictAllow;
    } else if (pCall->bQueryOnly) {
        pCall->nVerdict = VerdictReported;
        nHandling = VerdictHandlingReported;
        NameThisProcess(pEmail);
        WriteReportEvent(pEmail, &pCall->settings, pCall->nReason);
    } else if (pCall->settings.bAutoClean) {
        pCall->nVerdict = VerdictStop;
        nHandling = VerdictHandlingAutomatic;
        NameThisProcess(pEmail);
        WriteStopEvent(pEmail, &pCall->settings, pCall->nReason, StopCause::Automatic);
    } else {
        LoadIconSet();
        NameSender(pCall, pEmail);
        pCall->alert.Init(pEmail, &pCall->settings, pCall->nReason);
        pCall->nVerdict = pCall->alert.Show();
        // Nobody asked, the e-mail goes as the module has always let it:
        // the host is told so it can say why.
        nHandling = pCall->alert.WasShown() ? VerdictHandlingAnswered : VerdictHandlingNotAsked;
        nAnswer = pCall->alert.WasShown() ? pCall->alert.Answer() : 0;
        hrAlert = pCall->alert.ShowFailure();
        if (pCall->alert.WasShown()) {
            WriteAnswerEvent(pEmail, pCall->nReason, nAnswer);
            if (pCall->nVerdict == VerdictStop)
                WriteStopEvent(pEmail, &pCall->settings, pCall->nReason, StopCause::Answer);
        } else {
            WriteNotShownEvent(pEmail, &pCall->settings, pCall->nReason, hrAlert);
        }
        // Asked once the alert has let go of the alert mutex, and without
        // effect on this verdict. Only a tick (1) turns automatic clean on:
        // -1, a prompt that could not be shown, is no answer at all.
        if (!IsAutoModeSet() && RunAutoModePrompt() == 1 && EnableAutoClean())
            WriteAutomaticHandlingTicked();
    }
    ReportVerdict(pCall, nHandling, nAnswer, hrAlert);

    pCall->email.reset();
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
    if (!pCall->apartment.Enter()) {
        pCall->nVerdict = VerdictAllow;
        return;
    }
    JudgeInApartment(pCall);
}

// Cut short inside the history by a fault of our own (a region another
// process spoiled), the thread may still own the stats mutex, and every
// other process's e-mail would wait for it. Releasing a mutex this thread
// does not own fails and changes nothing, so release until it fails.
void LetGoOfHistory(VerdictCall *pCall)
{
    if (SendHistory *pHistory = pCall->pEvaluating) {
        pCall->pEvaluating = nullptr;
        for (int nLevel = 0; nLevel < 16 && pHistory->StatsMutex().Release(); ++nLevel) {
        }
    }
}

// The code of a component's fault that came out as ComponentFault; 0 for
// any other exception.
DWORD ThrownFaultCode(const std::exception_ptr &thrown)
{
    if (!thrown)
        return 0;
    try {
        std::rethrow_exception(thrown);
    } catch (const ComponentFault &fault) {
        return fault.Code();
    } catch (...) {
        return 0;
    }
}

} // namespace

} // namespace ravelgate

using namespace ravelgate;

LONG WINAPI Ravelgate_IsPossibleFromWorm(IUnknown *pMailItem, HANDLE hSkipEvent, LONG bQueryOnly)
{
    try {
        VerdictCall call;
        call.pMailItem = pMailItem;
        call.hSkipEvent = hSkipEvent;
        call.bQueryOnly = bQueryOnly;

        // A component's fault arrives here as ComponentFault, like any
        // exception: the call ends with the verdict decided so far.
        DWORD dwCode = 0;
        std::exception_ptr thrown;
        const int nOutcome = RunGuarded(Judge, &call, &dwCode, &thrown);
        if (nOutcome == GuardFaulted)
            LetGoOfHistory(&call);
        if (nOutcome != GuardReturned)
            WriteComponentFaultEvent(nOutcome == GuardFaulted ? dwCode : ThrownFaultCode(thrown), call.nVerdict);
        return call.nVerdict;
    } catch (...) {
        // Exported: no exception may reach the host.
        return VerdictNone;
    }
}
