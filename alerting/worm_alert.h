// The alert coordinator: one alert on screen at a time across every process
// that loads the module, and the user's answer turned into a verdict.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <ravelgate/ravelgate.h>

#include "alerting/process_alert_mutex.h"
#include "detection/detection_settings.h"
#include "detection/email_info.h"
#include "support/com_ptr.h"
#include "support/named_mutex.h"

namespace ravelgate {

constexpr LONG kDefaultSlideWidth = 220;

class EmailInfoDispatch;
class CHtmlDialog;

class WormAlert
{
public:
    WormAlert();
    ~WormAlert();
    WormAlert(const WormAlert &) = delete;
    WormAlert &operator=(const WormAlert &) = delete;

    void Init(EmailInfo *email, const DetectionSettings *settings, INT32 nReason);
    // The verdict: 2 when the alert ended with AlertStop, else 1.
    int Show();

    // The two presenters. ShowSlideAlert runs the message loop itself and
    // leaves its code in *pnResult; ShowHtmlDialog only puts the dialog up
    // (1) and the caller runs the loop. A fault inside the UI library, the
    // dialog component or a window the loop serves goes on out of Show as
    // ravelgate::ComponentFault, once the alert has given everything back.
    bool ShowSlideAlert(const char *pszMessage, LONG *pnResult);
    bool ShowHtmlDialog(CHtmlDialog *dialog);

    // What the last Show came to: whether an alert reached the person, the
    // answer it ended with, and why no alert (or no dialog after "Show
    // details") could be shown, S_OK when nothing failed.
    bool WasShown() const { return m_bShown; }
    LONG Answer() const { return m_nAnswer; }
    HRESULT ShowFailure() const { return m_hrShowFailure; }

    NamedMutex &AlertMutex() { return m_AlertMutex; }
    LONG SlideWidth() const { return m_nSlideWidth; }
    EmailInfo *Email() const { return m_pEmail; }

private:
    void ReleaseAlertMutex();

    ravelgate::ComPtr<IDispatch> m_pDispatch;
    EmailInfoDispatch *m_pDispatchObject = nullptr; // kept alive by m_pDispatch
    NamedMutex &m_AlertMutex;                       // the process's, see process_alert_mutex.h
    // Still set when a fault of our own cut Show short: the destructor then
    // gives the mutex back, or every other process's alert would wait.
    volatile bool m_bHoldingMutex = false;
    EmailInfo *m_pEmail = nullptr;
    const DetectionSettings *m_pSettings = nullptr;
    INT32 m_nReason = ReasonNone;
    LONG m_nSlideWidth = kDefaultSlideWidth;
    bool m_bShown = false;
    LONG m_nAnswer = AlertNoAnswer;
    HRESULT m_hrShowFailure = S_OK;
};

} // namespace ravelgate
