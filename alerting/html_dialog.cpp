#include "alerting/html_dialog.h"

#include <cstdio>

#include "alerting/alert_layout_file.h"
#include "alerting/html_dialog_events.h"
#include "detection/component.h"
#include "support/text_routines.h"

namespace ravelgate {

void WriteHtmlDiagnostic(const char *pszText, HRESULT hr)
{
    // The cast matches %lx and keeps the sign bit as a digit: E_FAIL prints as 80004005.
    std::printf("%s%lx\n", pszText, static_cast<unsigned long>(hr));
    std::fflush(stdout);
}

bool CHtmlDialog::Init(DWORD nQuitSwitch)
{
    void **ppHtml = m_pHtml.ReceiveVoid();
    HRESULT hr = CallForeign(
        [&] { return CoCreateInstance(CLSID_HtmlDialog, nullptr, kSuiteComponentContext, IID_HtmlDialog, ppHtml); });
    if (hr != S_OK) {
        // Only S_OK counts; an interface handed out with another code is dropped.
        m_pHtml.Reset();
        m_hrFailure = FAILED(hr) ? hr : E_NOINTERFACE;
        WriteHtmlDiagnostic(kHtmlInitFailedText, hr);
        return false;
    }
    if (nQuitSwitch == 0)
        return true;
    return ConnectEvents(nQuitSwitch);
}

bool CHtmlDialog::ConnectEvents(DWORD nQuitSwitch)
{
    if (m_pSink)
        return true;
    if (!m_pHtml)
        return false;
    ravelgate::HtmlDialogEvents *pSink = ravelgate::HtmlDialogEvents::Create(nQuitSwitch);
    if (!pSink)
        return false;
    m_pSink.Attach(pSink);

    DWORD dwCookie = 0;
    ravelgate::ComPtr<::HtmlDialogEvents> events = m_pSink.As<::HtmlDialogEvents>(IID_HtmlDialogEvents);
    if (events)
        CallForeign([&] { return m_pHtml->SetEventSink(events.Get(), &dwCookie); });
    // The cookie decides, not the HRESULT: it stays 0 when the sink lacks the interface or the
    // component hands none out.
    return dwCookie != 0;
}

bool CHtmlDialog::SetProperty(const char *pszName, const VARIANT *pValue)
{
    if (!m_pHtml || !pValue)
        return false;
    ScopedBstr name(AnsiToBstr(pszName));
    // A shallow copy: the component takes its own references.
    VARIANT value = *pValue;
    const HRESULT hr = CallForeign([&] { return m_pHtml->SetProperty(name.Get(), value); });
    if (FAILED(hr))
        m_hrFailure = hr;
    return SUCCEEDED(hr);
}

bool CHtmlDialog::Create(const char *pszCaption, PageLayout *pLayout, int bCreateFlag, int bOption2, int bSystemMenu)
{
    if (!m_pHtml || !pLayout)
        return false;

    VARIANT on;
    VariantInit(&on);
    V_VT(&on) = VT_BOOL;
    V_BOOL(&on) = VARIANT_TRUE;
    CallForeign([&] { return m_pHtml->SetOption(1, on); });
    if (bOption2)
        CallForeign([&] { return m_pHtml->SetOption(2, on); });

    // One byte more than the length given: a truncated name is not always
    // terminated.
    char szPath[MAX_PATH + 1] = {};
    GetModuleFileNameA(nullptr, szPath, MAX_PATH);
    ScopedBstr path(AnsiToBstr(szPath));
    CallForeign([&] { return m_pHtml->SetApplicationPath(path.Get(), 0); });

    pLayout->nWidth += 2 * GetSystemMetrics(SM_CXBORDER);
    pLayout->nHeight += 2 * GetSystemMetrics(SM_CYBORDER) + GetSystemMetrics(SM_CYCAPTION);

    ScopedBstr caption(AnsiToBstr(pszCaption));
    VARIANT extra;
    VariantInit(&extra);
    const LONG nFlags = bCreateFlag ? kHtmlDialogCreateFlag : 0;
    const DWORD dwStyle = bSystemMenu ? kHtmlDialogStyleWithMenu : kHtmlDialogStyleWithoutMenu;
    HRESULT hr = CallForeign([&] {
        return m_pHtml->Create(nFlags, caption.Get(), dwStyle, pLayout->x, pLayout->y, pLayout->nWidth,
                               pLayout->nHeight, extra);
    });
    if (FAILED(hr)) {
        m_hrFailure = hr;
        WriteHtmlDiagnostic(kHtmlCreateFailedText, hr);
        return false;
    }
    return true;
}

bool CHtmlDialog::Navigate(const char *pszUrl)
{
    if (!m_pHtml)
        return false;
    ScopedBstr url(AnsiToBstr(pszUrl));
    const HRESULT hr = CallForeign([&] { return m_pHtml->Navigate(url.Get()); });
    if (FAILED(hr))
        m_hrFailure = hr;
    return SUCCEEDED(hr);
}

void CHtmlDialog::Close()
{
    // The component goes first, so the sink is still held here while the component is being
    // released.
    m_pHtml.Reset();
    m_pSink.Reset();
}

} // namespace ravelgate
