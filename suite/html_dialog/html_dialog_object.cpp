#include "suite/html_dialog/html_dialog_object.h"

#include <new>

#include "suite/html_dialog/bridge_call.h"
#include "suite/html_dialog/json_text.h"
#include "suite/html_dialog/launch_file.h"
#include "suite/com_server/server_state.h"
#include "suite/html_dialog/vxp_resource.h"

namespace raveldialog {

namespace {

std::wstring FromBstr(BSTR b)
{
    return b ? std::wstring(b, SysStringLen(b)) : std::wstring();
}

// The file name of a path, for showing the program to a person.
std::wstring FileNameOf(const std::wstring &path)
{
    size_t nSlash = path.find_last_of(L"\\/");
    return nSlash == std::wstring::npos ? path : path.substr(nSlash + 1);
}

// A property value as the page sees it: a JSON literal, or false when the
// value has no text form.
bool JsonValue(const VARIANT &value, std::string *pJson)
{
    if (V_VT(&value) == VT_EMPTY || V_VT(&value) == VT_NULL) {
        *pJson = "null";
        return true;
    }
    if (V_VT(&value) == VT_BSTR) {
        // A null string reads as the empty string, as scripts see it.
        *pJson = JsonStringLiteral(V_BSTR(&value), V_BSTR(&value) ? SysStringLen(V_BSTR(&value)) : 0);
        return true;
    }
    ravelgate::ScopedVariant text;
    if (FAILED(VariantChangeType(text.Get(), const_cast<VARIANT *>(&value), VARIANT_ALPHABOOL, VT_BSTR)))
        return false;
    const BSTR bstrText = V_BSTR(text.Get());
    *pJson = JsonStringLiteral(bstrText, bstrText ? SysStringLen(bstrText) : 0);
    return true;
}

} // namespace

HRESULT HtmlDialogObject::CreateInstance(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    ravelgate::ComPtr<HtmlDialogObject> object;
    object.Attach(new (std::nothrow) HtmlDialogObject());
    if (!object)
        return E_OUTOFMEMORY;
    return object.CopyTo(riid, ppv);
}

HtmlDialogObject::HtmlDialogObject() : m_window(this)
{
    comserver::ServerAddRef();
}

HtmlDialogObject::~HtmlDialogObject()
{
    // The window first: from then on no call of the page reaches this object,
    // and the server's wait for a call in progress ends at once.
    m_window.Destroy();
    m_server.Stop();
    m_launchFile.Delete();
    for (auto &entry : m_properties)
        VariantClear(&entry.second);
    m_properties.clear();
    m_pSink.Reset();
    comserver::ServerRelease();
}

HRESULT STDMETHODCALLTYPE HtmlDialogObject::SetEventSink(::HtmlDialogEvents *pSink, DWORD *pdwCookie)
{
    if (!pdwCookie)
        return E_POINTER;
    // One sink at a time; a null sink disconnects.
    if (pSink)
        pSink->AddRef();
    m_pSink.Attach(pSink);
    *pdwCookie = pSink ? 1 : 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE HtmlDialogObject::Reserved4()
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE HtmlDialogObject::SetProperty(BSTR bstrName, VARIANT value)
{
    std::wstring name = FromBstr(bstrName);
    if (name.empty())
        return E_INVALIDARG;
    VARIANT copy;
    VariantInit(&copy);
    HRESULT hr = VariantCopy(&copy, &value); // our own references
    if (FAILED(hr))
        return hr;
    auto it = m_properties.find(name);
    if (it != m_properties.end()) {
        VariantClear(&it->second);
        it->second = copy;
    } else {
        m_properties.emplace(name, copy);
    }
    return S_OK;
}

// Option 1 places the window in the middle of the screen; option 2 brings
// it to the front when it is shown (otherwise it appears without taking
// the focus from the browser that shows the page). Both are VT_BOOL.
HRESULT STDMETHODCALLTYPE HtmlDialogObject::SetOption(LONG nOption, VARIANT value)
{
    if (V_VT(&value) != VT_BOOL)
        return E_INVALIDARG;
    bool bOn = V_BOOL(&value) != VARIANT_FALSE;
    if (nOption == 1)
        m_bCentre = bOn;
    else if (nOption == 2)
        m_bActivate = bOn;
    else
        return E_INVALIDARG;
    return S_OK;
}

// The program that asks is named in the window, so a person can tell who
// raised the dialog.
HRESULT STDMETHODCALLTYPE HtmlDialogObject::SetApplicationPath(BSTR bstrPath, LONG)
{
    m_sApplicationPath = FromBstr(bstrPath);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE HtmlDialogObject::Create(LONG nFlags, BSTR bstrCaption, DWORD dwStyle, LONG x, LONG y,
                                                   LONG cx, LONG cy, VARIANT)
{
    if (m_window.Handle())
        return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
    // A top-level window: it has no parent to be a child of.
    if (cx <= 0 || cy <= 0 || (dwStyle & WS_CHILD))
        return E_INVALIDARG;
    std::wstring caption = FromBstr(bstrCaption);
    std::wstring program = FileNameOf(m_sApplicationPath);
    HRESULT hr = m_window.Create(caption.c_str(), dwStyle, x, y, cx, cy, m_bCentre, program.c_str());
    if (FAILED(hr))
        return hr;
    if (nFlags & kDialogShowAtCreateFlag)
        m_window.Show(m_bActivate);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE HtmlDialogObject::Navigate(BSTR bstrUrl)
{
    // The page's calls reach this object through the window.
    if (!m_window.Handle())
        return E_UNEXPECTED;
    std::wstring url = FromBstr(bstrUrl);
    std::string page;
    HRESULT hr = ReadVxpResource(url.c_str(), &page);
    if (FAILED(hr))
        return hr;
    hr = m_server.Start(m_window.Handle(), page);
    if (FAILED(hr))
        return hr;
    m_bAnswered = false;
    m_bReplayed = false;
    m_bWindowAsks = false;
    if (!Launch()) {
        // Without a browser the window asks: the alert is never left
        // without a way to answer it.
        m_server.Stop();
        m_launchFile.Delete();
        m_bWindowAsks = true;
        m_window.AskInWindow(WindowAsks::NoBrowser);
        return S_OK;
    }
    m_window.SetStatus(L"The alert is open in your browser.",
                       L"Answer it there. If you closed the browser page, open it again.", true);
    if (!IsWindowVisible(m_window.Handle()))
        m_window.Show(m_bActivate);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE HtmlDialogObject::Reserved10()
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE HtmlDialogObject::Reserved11()
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE HtmlDialogObject::ExtractResource(BSTR, BSTR bstrSource, BSTR bstrTarget)
{
    std::wstring source = FromBstr(bstrSource);
    std::wstring target = FromBstr(bstrTarget);
    std::string bytes;
    HRESULT hr = ReadVxpResource(source.c_str(), &bytes);
    if (FAILED(hr))
        return hr;
    return OverwriteExistingFile(target.c_str(), bytes);
}

void HtmlDialogObject::OnBridgeCall(BridgeCall *pCall)
{
    // Held for the call: an answer may make the caller let go of us.
    AddRef();
    switch (pCall->action) {
    case BridgeAction::Property:
        ReadProperty(pCall);
        break;
    case BridgeAction::Invoke:
        InvokeOnProperty(pCall);
        break;
    case BridgeAction::Event:
        Answer(pCall);
        break;
    }
    Release();
}

void HtmlDialogObject::ReadProperty(BridgeCall *pCall)
{
    auto it = m_properties.find(pCall->sName);
    if (it == m_properties.end())
        return;
    const VARIANT &value = it->second;
    // An object stays on this thread: the page gets a stand-in whose calls come back here.
    if (V_VT(&value) == VT_DISPATCH && V_DISPATCH(&value)) {
        pCall->sBody = "{\"object\":true}";
        pCall->nStatus = 200;
        return;
    }
    std::string json;
    if (!JsonValue(value, &json))
        return;
    pCall->sBody = "{\"value\":" + json + "}";
    pCall->nStatus = 200;
}

void HtmlDialogObject::InvokeOnProperty(BridgeCall *pCall)
{
    auto it = m_properties.find(pCall->sName);
    if (it == m_properties.end() || V_VT(&it->second) != VT_DISPATCH || !V_DISPATCH(&it->second))
        return;
    // Our own reference: the call may replace the property under us.
    IDispatch *pDispatch = V_DISPATCH(&it->second);
    pDispatch->AddRef();
    ravelgate::ComPtr<IDispatch> held;
    held.Attach(pDispatch);
    LPOLESTR pszMethod = const_cast<LPOLESTR>(pCall->sMethod.c_str());
    DISPID dispid = DISPID_UNKNOWN;
    if (SUCCEEDED(pDispatch->GetIDsOfNames(IID_NULL, &pszMethod, 1, LOCALE_USER_DEFAULT, &dispid))) {
        VARIANT argument;
        VariantInit(&argument);
        V_VT(&argument) = VT_I4;
        V_I4(&argument) = pCall->nArgument;
        DISPPARAMS params = {&argument, nullptr, 1, 0};
        ravelgate::ScopedVariant result;
        if (SUCCEEDED(pDispatch->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result.Get(),
                                        nullptr, nullptr))) {
            std::string json;
            if (JsonValue(*result.Get(), &json)) {
                pCall->sBody = "{\"value\":" + json + "}";
                pCall->nStatus = 200;
            }
        }
    }
}

void HtmlDialogObject::Answer(BridgeCall *pCall)
{
    // A page loaded twice answers nothing, whatever the server let through.
    if (m_bReplayed) {
        pCall->nStatus = 403;
        return;
    }
    // One answer per page; a later one, or one after the window went, is refused.
    if (m_bAnswered || !m_window.Handle()) {
        pCall->nStatus = 409;
        return;
    }
    m_bAnswered = true;
    pCall->nStatus = 204;
    m_window.StopWaitingForPage();
    m_window.DisableAnswers();
    m_window.SetStatus(L"Your answer has been given.", L"", false);
    FireEvent(static_cast<DWORD>(pCall->nArgument));
}

void HtmlDialogObject::FireEvent(DWORD dwCode)
{
    ::HtmlDialogEvents *pSink = m_pSink.Get();
    if (!pSink)
        return;
    // The sink may disconnect itself from inside the call.
    pSink->AddRef();
    ravelgate::ComPtr<::HtmlDialogEvents> held;
    held.Attach(pSink);
    pSink->OnDialogEvent(0, 0, 0, 0, 0, 0, dwCode, 0);
}

// A fresh launch address each time, in a file only the user can read;
// the browser is told nothing but the file's path.
bool HtmlDialogObject::Launch()
{
    UINT nLaunch = 0;
    std::string url = m_server.NewLaunchUrl(&nLaunch);
    if (url.empty())
        return false;
    HRESULT hr = m_launchFile.Write(url);
    SecureZeroMemory(&url[0], url.size());
    if (FAILED(hr))
        return false;
    m_nLaunchFile = nLaunch;
    if (!OpenInBrowser(m_window.Handle(), m_launchFile.Path()))
        return false;
    // A browser that started may still never load the page (it failed
    // after starting, or the desktop handed the file to nothing).
    m_bPageLoaded = false;
    m_window.WaitForPage(kPageLoadWaitMs);
    return true;
}

void HtmlDialogObject::OnOpenAgain()
{
    if (!m_server.IsRunning() || m_bReplayed || m_bAnswered || m_bWindowAsks)
        return;
    if (!Launch()) {
        m_bWindowAsks = true;
        m_window.AskInWindow(WindowAsks::NoBrowser);
    }
}

void HtmlDialogObject::OnPageEvent(WPARAM nEvent, LPARAM nLaunch)
{
    // The address has served its purpose: nobody reads it again. A load
    // reported after "Open it again" wrote the next file leaves that one to
    // its own browser. A replay locks the bridge, so no file is of use.
    if (nEvent == PageEventReplayed || static_cast<UINT>(nLaunch) == m_nLaunchFile)
        m_launchFile.Delete();
    if (nEvent == PageEventOpened) {
        // A page that can answer is up: no need to ask in the window.
        m_bPageLoaded = true;
        m_window.StopWaitingForPage();
        return;
    }
    if (nEvent != PageEventReplayed || m_bAnswered || m_bReplayed)
        return;
    m_bReplayed = true;
    m_bWindowAsks = true;
    m_window.AskInWindow(WindowAsks::PageReplayed);
}

// The page may still load and answer later: the first answer, from
// either, is the one.
void HtmlDialogObject::OnPageWaitOver()
{
    if (m_bAnswered || m_bWindowAsks || m_bPageLoaded)
        return;
    m_bWindowAsks = true;
    m_window.AskInWindow(WindowAsks::PageNotLoaded);
}

void HtmlDialogObject::OnWindowAnswer(DWORD dwCode)
{
    if (m_bAnswered || !m_bWindowAsks)
        return;
    AddRef();
    m_bAnswered = true;
    m_window.DisableAnswers();
    m_window.SetStatus(L"Your answer has been given.", L"", false);
    FireEvent(dwCode);
    m_server.Stop();
    Release();
}

void HtmlDialogObject::OnCloseRequest()
{
    AddRef();
    // Closed unanswered, the dialog still ends: the sink hears that no
    // answer came.
    if (!m_bAnswered) {
        m_bAnswered = true;
        FireEvent(kDialogClosedCode);
    }
    m_window.Destroy();
    m_server.Stop();
    Release();
}

} // namespace raveldialog
