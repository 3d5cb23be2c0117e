// Thin wrapper around the suite's HTML dialog component for one alert.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <ravelgate/ravelgate.h>

#include "alerting/html_dialog_events.h"
#include "support/foreign_call.h"

namespace ravelgate {

struct PageLayout;

constexpr DWORD kHtmlDialogStyleWithMenu = 0x80C80000;    // WS_POPUP | WS_CAPTION | WS_SYSMENU
constexpr DWORD kHtmlDialogStyleWithoutMenu = 0x80C00000; // WS_POPUP | WS_CAPTION
constexpr LONG kHtmlDialogCreateFlag = 8;

constexpr const char *kHtmlInitFailedText = "CHtmlDialog::Init, CoCreateInstance failed with return code:";
constexpr const char *kHtmlCreateFailedText = "CHtmlDialog::Create, m_pHtml->Create failed with return code:";

// Every call into the component throws ravelgate::ComponentFault when the
// component faults; the references are given back all the same.
class CHtmlDialog
{
public:
    CHtmlDialog() = default;
    ~CHtmlDialog() { Close(); }
    CHtmlDialog(const CHtmlDialog &) = delete;
    CHtmlDialog &operator=(const CHtmlDialog &) = delete;

    // True when the component exists and, with a non-zero switch, the sink is connected.
    bool Init(DWORD nQuitSwitch);
    // True when a sink is connected.
    bool ConnectEvents(DWORD nQuitSwitch);
    // True when the component accepted the property; the caller keeps pValue.
    bool SetProperty(const char *pszName, const VARIANT *pValue);
    // Grows *pLayout from page to window size; true when the window exists.
    bool Create(const char *pszCaption, PageLayout *pLayout, int bCreateFlag, int bOption2, int bSystemMenu);
    // True when the component accepted the URL.
    bool Navigate(const char *pszUrl);
    // Drops the component and the sink, each if held.
    void Close();

    HtmlDialog *Html() const { return m_pHtml.Get(); }
    // The code of the component's last failing call, S_OK when none failed.
    HRESULT LastFailure() const { return m_hrFailure; }

private:
    HRESULT m_hrFailure = S_OK;
    ravelgate::ForeignPtr<HtmlDialog> m_pHtml;
    ravelgate::ComPtr<ravelgate::HtmlDialogEvents> m_pSink;
};

// One diagnostic line on standard output: the text, the code in lower-case
// hex, a line feed; flushed at once.
void WriteHtmlDiagnostic(const char *pszText, HRESULT hr);

} // namespace ravelgate
