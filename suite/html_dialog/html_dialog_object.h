// The HTML dialog component's object (CLSID_HtmlDialog): named properties
// for the page, a window of its own, the page shown in the system's
// browser through a loopback page server, and the page's answer reported
// to the connected event sink. Apartment-threaded: the object, its window
// and every COM pointer it holds are used only on the thread that created
// the window.
#pragma once

#include <ravelgate/ravelgate.h>

#include <map>
#include <string>

#include "suite/html_dialog/dialog_window.h"
#include "suite/html_dialog/launch_file.h"
#include "suite/html_dialog/page_server.h"
#include "support/com_object.h"
#include "support/com_ptr.h"

namespace raveldialog {

// What the page answers when the window is closed without an answer.
constexpr DWORD kDialogClosedCode = 1004;
// The Create flag that shows the window at once rather than at Navigate.
constexpr LONG kDialogShowAtCreateFlag = 8;
// How long the browser has to load the page it was handed before the
// window asks in its place: a browser that started takes a second or two,
// one that failed never loads it, and the person must not wait for that.
constexpr DWORD kPageLoadWaitMs = 10000;

class HtmlDialogObject final : public ravelgate::ComObject<HtmlDialogObject, ::HtmlDialog>, private DialogWindowHost
{
public:
    static HRESULT CreateInstance(REFIID riid, void **ppv);

    HRESULT STDMETHODCALLTYPE SetEventSink(::HtmlDialogEvents *pSink, DWORD *pdwCookie) override;
    HRESULT STDMETHODCALLTYPE Reserved4() override;
    HRESULT STDMETHODCALLTYPE SetProperty(BSTR bstrName, VARIANT value) override;
    HRESULT STDMETHODCALLTYPE SetOption(LONG nOption, VARIANT value) override;
    HRESULT STDMETHODCALLTYPE SetApplicationPath(BSTR bstrPath, LONG nReserved) override;
    HRESULT STDMETHODCALLTYPE Create(LONG nFlags, BSTR bstrCaption, DWORD dwStyle, LONG x, LONG y, LONG cx, LONG cy,
                                     VARIANT extra) override;
    HRESULT STDMETHODCALLTYPE Navigate(BSTR bstrUrl) override;
    HRESULT STDMETHODCALLTYPE Reserved10() override;
    HRESULT STDMETHODCALLTYPE Reserved11() override;
    HRESULT STDMETHODCALLTYPE ExtractResource(BSTR bstrCallerIdentity, BSTR bstrSource, BSTR bstrTarget) override;

private:
    friend class ravelgate::ComObject<HtmlDialogObject, ::HtmlDialog>;
    HtmlDialogObject();
    ~HtmlDialogObject();

    void OnBridgeCall(BridgeCall *pCall) override;
    void OnOpenAgain() override;
    void OnCloseRequest() override;
    void OnPageEvent(WPARAM nEvent, LPARAM nLaunch) override;
    void OnWindowAnswer(DWORD dwCode) override;
    void OnPageWaitOver() override;

    void ReadProperty(BridgeCall *pCall);
    void InvokeOnProperty(BridgeCall *pCall);
    void Answer(BridgeCall *pCall);
    void FireEvent(DWORD dwCode);
    bool Launch();

    ravelgate::ComPtr<::HtmlDialogEvents> m_pSink;
    std::map<std::wstring, VARIANT> m_properties; // each an owned copy
    bool m_bCentre = false;                       // option 1
    bool m_bActivate = false;                     // option 2
    std::wstring m_sApplicationPath;
    bool m_bAnswered = false;
    bool m_bReplayed = false;   // the page was loaded twice: only the window answers
    bool m_bWindowAsks = false; // the window's own answers are offered
    bool m_bPageLoaded = false; // a browser loaded a launch address
    DialogWindow m_window;
    PageServer m_server;
    LaunchFile m_launchFile;
    UINT m_nLaunchFile = 0; // the launch whose address m_launchFile holds
};

} // namespace raveldialog
