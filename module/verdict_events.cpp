#include "module/verdict_events.h"

#include <ravelgate/ravelgate.h>

#include <cstdio>

#include "support/event_log.h"
#include "support/policy_values.h"

namespace ravelgate {

namespace {

constexpr size_t kNumberTextCapacity = 128;

const char *SendingProgram(const EmailInfo *pEmail)
{
    return pEmail && pEmail->pszSendingProgram ? pEmail->pszSendingProgram : "(not known)";
}

const char *Subject(const EmailInfo *pEmail)
{
    return EventSubjectText(pEmail ? pEmail->pszSubject : nullptr);
}

void RecipientText(const EmailInfo *pEmail, char (&szText)[kNumberTextCapacity])
{
    std::snprintf(szText, sizeof(szText), "%ld", static_cast<long>(pEmail ? pEmail->nRecipients : 0));
}

// Automatic handling as the person's tick (or the store's value) left it,
// or as a policy sets it: a policy's value wins over the store's.
const char *AutomaticHandlingCause()
{
    DWORD dwValue = 0;
    const PolicySource source = ReadPolicyDword(L"", L"" RAVELGATE_KEY_AUTOCLEAN, &dwValue);
    if (source == PolicySource::None || !(dwValue & RAVELGATE_AUTOCLEAN_BIT))
        return "automatic handling";
    return source == PolicySource::Machine ? "automatic handling, set by machine policy"
                                           : "automatic handling, set by user policy";
}

} // namespace

const char *ReasonEventName(INT32 nReason)
{
    switch (nReason) {
    case ReasonSimilarMails:
        return "similar e-mails";
    case ReasonSendRate:
        return "send rate";
    case ReasonTooManyRecipients:
        return "too many recipients";
    default:
        return "none";
    }
}

void ReasonEventNumbers(const EmailInfo *pEmail, const DetectionSettings *pSettings, INT32 nReason, char *pszText,
                        size_t cchText)
{
    const DetectionSettings settings = pSettings ? *pSettings : DefaultDetectionSettings();
    switch (nReason) {
    case ReasonSendRate:
        std::snprintf(pszText, cchText, "the limit is %ld e-mails within %ld seconds",
                      static_cast<long>(settings.nRateCount), static_cast<long>(settings.nRateSeconds));
        break;
    case ReasonTooManyRecipients:
        std::snprintf(pszText, cchText, "%ld recipients (%ld or more stops)",
                      static_cast<long>(pEmail ? pEmail->nRecipients : 0), static_cast<long>(settings.nRecipientLimit));
        break;
    case ReasonSimilarMails:
        std::snprintf(pszText, cchText, "almost the same as an e-mail sent before it");
        break;
    default:
        std::snprintf(pszText, cchText, "none");
        break;
    }
}

const char *AnswerEventName(LONG nAnswer)
{
    switch (nAnswer) {
    case AlertStop:
        return "stop this e-mail";
    case AlertAllow:
        return "send it anyway";
    case AlertDetails:
        return "show details";
    default:
        return "no answer";
    }
}

void WriteStopEvent(const EmailInfo *pEmail, const DetectionSettings *pSettings, INT32 nReason, StopCause cause)
{
    char szNumbers[kNumberTextCapacity];
    char szRecipients[kNumberTextCapacity];
    ReasonEventNumbers(pEmail, pSettings, nReason, szNumbers, sizeof(szNumbers));
    RecipientText(pEmail, szRecipients);
    const char *pszCause =
        cause == StopCause::Automatic ? AutomaticHandlingCause() : "the person's answer to the alert";
    WriteEvent(EventEmailStopped,
               {ReasonEventName(nReason), szNumbers, szRecipients, SendingProgram(pEmail), pszCause, Subject(pEmail)});
}

void WriteReportEvent(const EmailInfo *pEmail, const DetectionSettings *pSettings, INT32 nReason)
{
    char szNumbers[kNumberTextCapacity];
    char szRecipients[kNumberTextCapacity];
    ReasonEventNumbers(pEmail, pSettings, nReason, szNumbers, sizeof(szNumbers));
    RecipientText(pEmail, szRecipients);
    WriteEvent(EventEmailReported,
               {ReasonEventName(nReason), szNumbers, szRecipients, SendingProgram(pEmail), Subject(pEmail)});
}

void WriteAnswerEvent(const EmailInfo *pEmail, INT32 nReason, LONG nAnswer)
{
    char szRecipients[kNumberTextCapacity];
    RecipientText(pEmail, szRecipients);
    WriteEvent(EventAlertAnswered, {AnswerEventName(nAnswer), ReasonEventName(nReason), szRecipients,
                                    SendingProgram(pEmail), Subject(pEmail)});
}

void WriteNotShownEvent(const EmailInfo *pEmail, const DetectionSettings *pSettings, INT32 nReason, HRESULT hrAlert)
{
    char szNumbers[kNumberTextCapacity];
    char szRecipients[kNumberTextCapacity];
    char szWhy[kNumberTextCapacity];
    ReasonEventNumbers(pEmail, pSettings, nReason, szNumbers, sizeof(szNumbers));
    RecipientText(pEmail, szRecipients);
    std::snprintf(szWhy, sizeof(szWhy), "the alert could not be shown (0x%08lX)", static_cast<unsigned long>(hrAlert));
    WriteEvent(EventAlertNotShown,
               {ReasonEventName(nReason), szNumbers, szRecipients, SendingProgram(pEmail), szWhy, Subject(pEmail)});
}

void WriteAutomaticHandlingTicked()
{
    char szProcess[MAX_PATH + 32];
    char szBy[MAX_PATH + 96];
    DescribeEventWriter(szProcess, sizeof(szProcess));
    std::snprintf(szBy, sizeof(szBy), "the person's tick in the one-time question, asked by %s", szProcess);
    WriteEvent(EventAutomaticHandling, {"on", szBy});
}

void WriteHistorySpoiledEvent(INT32 nCountFound)
{
    char szCount[kNumberTextCapacity];
    char szProcess[MAX_PATH + 32];
    std::snprintf(szCount, sizeof(szCount), "count %ld", static_cast<long>(nCountFound));
    DescribeEventWriter(szProcess, sizeof(szProcess));
    WriteEvent(EventHistorySpoiled, {szCount, szProcess});
}

void WriteComponentFaultEvent(DWORD dwCode, LONG nVerdict)
{
    char szCode[kNumberTextCapacity];
    char szVerdict[kNumberTextCapacity];
    char szProcess[MAX_PATH + 32];
    if (dwCode)
        std::snprintf(szCode, sizeof(szCode), "0x%08lX", static_cast<unsigned long>(dwCode));
    else
        std::snprintf(szCode, sizeof(szCode), "(a C++ exception)");
    std::snprintf(szVerdict, sizeof(szVerdict), "%ld", static_cast<long>(nVerdict));
    DescribeEventWriter(szProcess, sizeof(szProcess));
    WriteEvent(EventComponentFault, {szCode, szVerdict, szProcess});
}

} // namespace ravelgate
