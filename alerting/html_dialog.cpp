#include "alerting/html_dialog.h"

#include <cstdio>

#include "alerting/alert_layout_file.h"
#include "alerting/html_dialog_events.h"
#include "detection/component.h"
#include "support/text_routines.h"
#include "support/com_ptr.h"

using ravelgate::ComPtr;
using ravelgate::ScopedBstr;

void WriteHtmlDiagnostic(const char *pszText, HRESULT hr)
{
    std::printf("%s%lx\n", pszText, static_cast<unsigned long>(hr));
    std::fflush(stdout);
}

int CHtmlDialog::Init(DWORD nQuitSwitch)
{
    if (m_pHtml) {
        m_pHtml->Release();
        m_pHtml = nullptr;
    }
    HRESULT hr = CoCreateInstance(CLSID_HtmlDialog, nullptr, SuiteComponentContext, IID_HtmlDialog,
                                  reinterpret_cast<void **>(&m_pHtml));
    if (hr != S_OK) {
        // Only S_OK counts; an interface handed out with another code is dropped.
        if (m_pHtml) {
            m_pHtml->Release();
            m_pHtml = nullptr;
        }
        WriteHtmlDiagnostic(HtmlInitFailedText, hr);
        return 0;
    }
    if (nQuitSwitch == 0)
        return 1;
    return ConnectEvents(nQuitSwitch);
}

int CHtmlDialog::ConnectEvents(DWORD nQuitSwitch)
{
    if (m_pSink)
        return 1;
    if (!m_pHtml)
        return 0;
    ravelgate::HtmlDialogEvents *pSink = ravelgate::HtmlDialogEvents::Create(nQuitSwitch);
    if (!pSink)
        return 0;
    pSink->AddRef();
    m_pSink = pSink;

    DWORD dwCookie = 0;
    ComPtr<::HtmlDialogEvents> events;
    if (SUCCEEDED(m_pSink->QueryInterface(IID_HtmlDialogEvents, events.ReceiveVoid())) && events)
        m_pHtml->SetEventSink(events.Get(), &dwCookie);
    return dwCookie != 0 ? 1 : 0;
}

int CHtmlDialog::SetProperty(const char *pszName, const VARIANT *pValue)
{
    if (!m_pHtml || !pValue)
        return 0;
    ScopedBstr name(AnsiToBstr(pszName));
    // A shallow copy: the component takes its own references.
    VARIANT value = *pValue;
    return SUCCEEDED(m_pHtml->SetProperty(name.Get(), value)) ? 1 : 0;
}

int CHtmlDialog::Create(const char *pszCaption, PageLayout *pLayout, int bCreateFlag, int bOption2,
                        int bSystemMenu)
{
    if (!m_pHtml || !pLayout)
        return 0;

    VARIANT on;
    VariantInit(&on);
    V_VT(&on) = VT_BOOL;
    V_BOOL(&on) = VARIANT_TRUE;
    m_pHtml->SetOption(1, on);
    if (bOption2)
        m_pHtml->SetOption(2, on);

    // One byte more than the length given: a truncated name is not always
    // terminated.
    char szPath[MAX_PATH + 1] = {};
    GetModuleFileNameA(nullptr, szPath, MAX_PATH);
    ScopedBstr path(AnsiToBstr(szPath));
    m_pHtml->SetApplicationPath(path.Get(), 0);

    pLayout->nWidth += 2 * GetSystemMetrics(SM_CXBORDER);
    pLayout->nHeight += 2 * GetSystemMetrics(SM_CYBORDER) + GetSystemMetrics(SM_CYCAPTION);

    ScopedBstr caption(AnsiToBstr(pszCaption));
    VARIANT extra;
    VariantInit(&extra);
    HRESULT hr = m_pHtml->Create(bCreateFlag ? HtmlDialogCreateFlag : 0, caption.Get(),
                                 bSystemMenu ? HtmlDialogStyleWithMenu : HtmlDialogStyleWithoutMenu,
                                 pLayout->x, pLayout->y, pLayout->nWidth, pLayout->nHeight, extra);
    if (FAILED(hr)) {
        WriteHtmlDiagnostic(HtmlCreateFailedText, hr);
        return 0;
    }
    return 1;
}

int CHtmlDialog::Navigate(const char *pszUrl)
{
    if (!m_pHtml)
        return 0;
    ScopedBstr url(AnsiToBstr(pszUrl));
    return SUCCEEDED(m_pHtml->Navigate(url.Get())) ? 1 : 0;
}

void CHtmlDialog::Release()
{
    if (m_pHtml) {
        HtmlDialog *pHtml = m_pHtml;
        m_pHtml = nullptr;
        pHtml->Release();
    }
    if (m_pSink) {
        ravelgate::HtmlDialogEvents *pSink = m_pSink;
        m_pSink = nullptr;
        pSink->Release();
    }
}
