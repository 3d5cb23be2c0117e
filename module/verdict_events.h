// The events the verdict call writes once it has decided (support/event_log.h):
// never for an e-mail no test fired on, and none of them changes a verdict.
#pragma once

#include <windows.h>

#include "detection/detection_settings.h"
#include "detection/email_info.h"

namespace ravelgate {

// What the stop was decided by, as the stop event says it.
enum class StopCause
{
    Automatic, // automatic handling was on
    Answer     // the person answered the alert
};

void WriteStopEvent(const EmailInfo *pEmail, const DetectionSettings *pSettings, INT32 nReason, StopCause cause);
void WriteReportEvent(const EmailInfo *pEmail, const DetectionSettings *pSettings, INT32 nReason);
void WriteAnswerEvent(const EmailInfo *pEmail, INT32 nReason, LONG nAnswer);
void WriteNotShownEvent(const EmailInfo *pEmail, const DetectionSettings *pSettings, INT32 nReason, HRESULT hrAlert);
// Automatic handling switched on by the person's tick in the one-time question.
void WriteAutomaticHandlingTicked();
void WriteHistorySpoiledEvent(INT32 nCountFound);
void WriteComponentFaultEvent(DWORD dwCode, LONG nVerdict);

// The texts the events give a test and its numbers; exposed for the tests.
const char *ReasonEventName(INT32 nReason);
void ReasonEventNumbers(const EmailInfo *pEmail, const DetectionSettings *pSettings, INT32 nReason, char *pszText,
                        size_t cchText);
const char *AnswerEventName(LONG nAnswer);

} // namespace ravelgate
