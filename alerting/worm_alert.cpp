#include "worm_alert.h"

#include <cstdlib>
#include <cstring>

#include <ravelgate/ravelgate.h>

#include "alerting/alert_texts.h"
#include "alerting/html_dialog.h"
#include "alerting/message_loop.h"
#include "support/foreign_call.h"
#include "support/process_globals.h"
#include "resources/resource_ids.h"

namespace ravelgate {

namespace {

constexpr DWORD kAlertCaptionCapacity = 512;
constexpr DWORD kAlertMessageCapacity = 2048;

// The caption and the message for the reason; a reason without texts
// leaves both empty.
void ComposeAlertTexts(INT32 nReason, const char *pszEscapedSubject, INT32 nRateCount, INT32 nRateSeconds,
                       INT32 nRecipients, char *pszCaption, char *pszMessage)
{
    switch (nReason) {
    case ReasonSimilarMails:
        FormatResourceMessage(ResourceLibrary, pszCaption, kAlertCaptionCapacity,
                              MAKEINTRESOURCEA(IDS_CAPTION_SIMILAR));
        FormatResourceMessage(ResourceLibrary, pszMessage, kAlertMessageCapacity, MAKEINTRESOURCEA(IDS_MESSAGE_SIMILAR),
                              pszEscapedSubject);
        break;
    case ReasonSendRate:
        FormatResourceMessage(ResourceLibrary, pszCaption, kAlertCaptionCapacity, MAKEINTRESOURCEA(IDS_CAPTION_RATE),
                              nRateCount, nRateSeconds);
        FormatResourceMessage(ResourceLibrary, pszMessage, kAlertMessageCapacity, MAKEINTRESOURCEA(IDS_MESSAGE_RATE),
                              nRateCount, nRateSeconds, pszEscapedSubject);
        break;
    case ReasonTooManyRecipients:
        FormatResourceMessage(ResourceLibrary, pszCaption, kAlertCaptionCapacity,
                              MAKEINTRESOURCEA(IDS_CAPTION_RECIPIENTS), nRecipients);
        FormatResourceMessage(ResourceLibrary, pszMessage, kAlertMessageCapacity,
                              MAKEINTRESOURCEA(IDS_MESSAGE_RECIPIENTS), nRecipients, pszEscapedSubject);
        break;
    default:
        break;
    }
}

} // namespace

// Without the mutex alerts are merely not serialised.
WormAlert::WormAlert() : m_AlertMutex(OpenProcessAlertMutex())
{
}

WormAlert::~WormAlert()
{
    m_pDispatchObject = nullptr;
    m_pDispatch.Reset();
    // The handle itself is the process's (see process_alert_mutex.h).
    ReleaseAlertMutex();
}

void WormAlert::ReleaseAlertMutex()
{
    if (m_bHoldingMutex) {
        m_bHoldingMutex = false;
        m_AlertMutex.Release();
    }
}

void WormAlert::Init(EmailInfo *email, const DetectionSettings *settings, INT32 nReason)
{
    m_pEmail = email;
    m_pSettings = settings;
    m_nReason = nReason;
}

int WormAlert::Show()
{
    LONG nResult = AlertNoAnswer;
    int nVerdict = VerdictAllow;
    char szShownSubject[kShownSubjectCapacity] = {};
    char szEscapedSubject[kEscapedSubjectCapacity] = {};
    char szCaption[kAlertCaptionCapacity] = {};
    char szMessage[kAlertMessageCapacity] = {};

    // Shown even when the wait fails or finds the mutex abandoned.
    m_AlertMutex.Wait(INFINITE);
    m_bHoldingMutex = true;
    struct MutexHold
    {
        WormAlert *pAlert;
        ~MutexHold() { pAlert->ReleaseAlertMutex(); }
    } hold{this};

    try {
        ShortenSubject(CP_ACP, m_pEmail ? m_pEmail->pszSubject : nullptr, szShownSubject);
        EscapeBackslashes(CP_ACP, szShownSubject, szEscapedSubject, sizeof szEscapedSubject);

        const INT32 nRateCount = m_pSettings ? m_pSettings->nRateCount : 0;
        const INT32 nRateSeconds = m_pSettings ? m_pSettings->nRateSeconds : 0;
        const INT32 nRecipients = m_pEmail ? m_pEmail->nRecipients : 0;
        ComposeAlertTexts(m_nReason, szEscapedSubject, nRateCount, nRateSeconds, nRecipients, szCaption, szMessage);

        // The e-mail information object hands the caption to the page, so
        // it is stored before either presenter runs.
        if (m_pEmail) {
            std::free(m_pEmail->pszAlertCaption);
            m_pEmail->pszAlertCaption = _strdup(szCaption);
        }

        m_bShown = false;
        m_hrShowFailure = S_OK;
        if (!ShowSlideAlert(szMessage, &nResult) || nResult == AlertDetails) {
            CHtmlDialog dialog;
            if (ShowHtmlDialog(&dialog)) {
                m_bShown = true;
                nResult = RunMessageLoop();
            } else {
                // Said to the host: a failure without a code of its own
                // (the e-mail information object) still is one.
                m_hrShowFailure = FAILED(dialog.LastFailure()) ? dialog.LastFailure() : E_FAIL;
            }
        }

        m_nAnswer = nResult;
        nVerdict = nResult == AlertStop ? VerdictStop : VerdictAllow;
    } catch (const ravelgate::ComponentFault &) {
        throw; // no verdict: the whole call ends
    } catch (...) {
        // A component's own C++ exception ends the alert, not the call.
        nVerdict = VerdictAllow;
    }

    return nVerdict;
}

} // namespace ravelgate
