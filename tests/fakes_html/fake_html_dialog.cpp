/*
 * Plays an HTML dialog component inside the test process. FakeHtmlDialogServer registers a
 * factory, and the dialogs it creates take their behaviour from g_options and log what was called
 * in g_results; both are file-wide, so constructing another server resets them. Navigate only
 * schedules the page's answer. A timer or a posted message later leads to PageAnswers, which can
 * read the email information and then call the event sink, so the calling thread must pump
 * messages for an event to arrive.
 */
#include "fakes_html/fake_html_dialog.h"

#include <map>
#include <new>

#include <ravelgate/ravelgate.h>

#include "support/com_object.h"
#include "support/com_ptr.h"
#include "support/unique_resource.h"

namespace fakes {
namespace {

using ravelgate::ComPtr;
using ravelgate::ScopedHandle;
using ravelgate::ScopedLibrary;

FakeHtmlOptions g_options;
FakeHtmlResults g_results;

// Takes the length from the BSTR itself, so embedded nulls survive. A null BSTR and an empty one
// both come back empty.
std::wstring FromBstr(BSTR b)
{
    return b ? std::wstring(b, SysStringLen(b)) : std::wstring();
}

// The size includes the terminator, so "abc" gives n = 4 and the result is trimmed to 3. With a
// length of -1, conversion stops at an embedded null.
std::string ToAnsi(const std::wstring &s)
{
    if (s.empty())
        return std::string();
    int n = WideCharToMultiByte(CP_ACP, 0, s.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, s.c_str(), -1, &out[0], n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

volatile LONG *volatile g_pNull = nullptr;

// Compares whole names, so choosing "Create" does not also trip "CreateInstance".
void FaultIf(const char *pszPoint)
{
    if (g_options.sFaultIn == pszPoint)
        *g_pNull = 1;
}

const char FakeWindowClass[] = "RavelgateFakeHtmlDialog";

LRESULT CALLBACK FakeWindowProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);

// The class stays registered after a dialog goes, so finding it already there on a later Create
// counts as success.
bool RegisterFakeWindowClass()
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = FakeWindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = FakeWindowClass;
    return RegisterClassA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

class FakeHtmlDialog;
// A timer set without a window has only its id to identify it, so this map leads back to the
// dialog. It holds plain pointers, not references: StopTimer has to remove the entry before the
// dialog is freed.
std::map<UINT_PTR, FakeHtmlDialog *> g_timers;
// Also plain pointers. CloseWindow erases the entry before it destroys the window.
std::map<HWND, FakeHtmlDialog *> g_windows;

class FakeHtmlDialog final : public ravelgate::ComObject<FakeHtmlDialog, ::HtmlDialog>
{
public:
    // With the count starting at zero the first dialog is number 1, which leaves 0 free to mean
    // all instances in Methods.
    FakeHtmlDialog() : m_nInstance(++g_results.nInstancesCreated) { ++g_results.nInstancesAlive; }
    // Frees an instance nobody was given, without a Release in the log.
    void Discard() { delete this; }

    // Every Release is logged with the count it leaves; the destructor
    // logs nothing, so the entry may follow it.
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The entry is built first because it needs m_nInstance, which is gone once the base
        // Release frees the object. Record is static and can still be called afterwards.
        FakeHtmlCall call = Call("Release");
        const ULONG n = ComObject::Release();
        call.nValue = static_cast<LONG>(n);
        Record(call);
        // The fault comes after logging, so the final Release is in the log even when it faults.
        if (n == 0 && g_options.bFaultInRelease)
            *g_pNull = 1;
        return n;
    }

    HRESULT STDMETHODCALLTYPE SetEventSink(::HtmlDialogEvents *pSink, DWORD *pdwCookie) override
    {
        FakeHtmlCall call = Call("SetEventSink");
        call.bSinkGiven = pSink != nullptr;
        // A null sink leaves the current one in place and only sets the returned cookie to 0.
        if (pSink) {
            if (m_pSink)
                m_pSink->Release();
            m_pSink = pSink;
            m_pSink->AddRef();
        }
        if (pdwCookie)
            *pdwCookie = pSink ? g_options.dwCookie : 0;
        call.hr = S_OK;
        Record(call);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved4() override { return Unused("Reserved4"); }
    HRESULT STDMETHODCALLTYPE SetProperty(BSTR bstrName, VARIANT value) override
    {
        FakeHtmlCall call = Call("SetProperty");
        call.sText = FromBstr(bstrName);
        call.vt = V_VT(&value);
        call.hr = g_options.hrSetProperty;
        // Only this property is kept, for ReadEmailInformation to use later. Others are just
        // logged, and a configured failure stores nothing.
        if (SUCCEEDED(call.hr) && call.sText == L"EmailInformation") {
            VariantClear(&m_vEmailInformation);
            VariantCopy(&m_vEmailInformation, &value); // the component's own reference
        }
        Record(call);
        return call.hr;
    }
    HRESULT STDMETHODCALLTYPE SetOption(LONG nOption, VARIANT value) override
    {
        FakeHtmlCall call = Call("SetOption");
        call.nValue = nOption;
        call.vt = V_VT(&value);
        // nBool means something only when vt is VT_BOOL, where true is VARIANT_TRUE, that is -1;
        // other types log 0.
        call.nBool = V_VT(&value) == VT_BOOL ? V_BOOL(&value) : 0;
        Record(call);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetApplicationPath(BSTR bstrPath, LONG nReserved) override
    {
        FakeHtmlCall call = Call("SetApplicationPath");
        call.sText = FromBstr(bstrPath);
        call.nValue = nReserved;
        Record(call);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Create(LONG nFlags, BSTR bstrCaption, DWORD dwStyle, LONG x, LONG y, LONG cx, LONG cy,
                                     VARIANT extra) override
    {
        FakeHtmlCall call = Call("Create");
        call.nValue = nFlags;
        call.sText = FromBstr(bstrCaption);
        call.dwStyle = dwStyle;
        call.x = x;
        call.y = y;
        call.cx = cx;
        call.cy = cy;
        call.vt = V_VT(&extra);
        call.hr = g_options.hrCreate;
        // With bCreateWindow off, Create still reports hrCreate but m_hWnd is not set, and the
        // "SinkCaller" path in Navigate is then not taken.
        if (SUCCEEDED(call.hr) && g_options.bCreateWindow && RegisterFakeWindowClass()) {
            if (m_hWnd)
                DestroyWindow(m_hWnd);
            m_hWnd = CreateWindowExA(0, FakeWindowClass, ToAnsi(call.sText).c_str(), dwStyle, x, y, cx, cy, nullptr,
                                     nullptr, GetModuleHandleA(nullptr), nullptr);
            if (m_hWnd) {
                // The map learns the handle only after CreateWindowExA returns, so messages sent
                // during creation find no dialog and get default handling.
                g_windows[m_hWnd] = this;
                g_results.hWnd = m_hWnd;
                // Position and style are read back from the system, which may adjust what the
                // caller asked for.
                GetWindowRect(m_hWnd, &g_results.rcWindow);
                g_results.dwWindowStyle = static_cast<DWORD>(GetWindowLongA(m_hWnd, GWL_STYLE));
                // Posted rather than raised here, so that the fault happens inside the window
                // procedure when the caller dispatches the message.
                if (g_options.sFaultIn == "WindowProc")
                    PostMessageA(m_hWnd, WM_APP, 0, 0);
            } else {
                // The log and the caller both get the window error in place of the configured
                // success code.
                call.hr = HRESULT_FROM_WIN32(GetLastError());
            }
        }
        Record(call);
        return call.hr;
    }
    HRESULT STDMETHODCALLTYPE Navigate(BSTR bstrUrl) override
    {
        FakeHtmlCall call = Call("Navigate");
        call.sText = FromBstr(bstrUrl);
        call.hr = g_options.hrNavigate;
        // Nothing is answered inside this call. While a timer is pending, a second Navigate is
        // logged but schedules no second answer.
        if (SUCCEEDED(call.hr) && g_options.sFaultIn == "SinkCaller" && m_hWnd) {
            // A timer procedure's faults are swallowed by the system: this
            // answer comes through the window, where a fault reaches the caller.
            PostMessageA(m_hWnd, WM_APP + 1, 0, 0);
        } else if (SUCCEEDED(call.hr) && !m_nTimer) {
            // The page loads and answers later, from the caller's message loop.
            m_nTimer = SetTimer(nullptr, 0, g_options.nEventDelayMs, &FakeHtmlDialog::OnTimer);
            // With no window, SetTimer ignores the id passed in and returns a new one, which
            // becomes the map key.
            if (m_nTimer)
                g_timers[m_nTimer] = this;
        }
        Record(call);
        return call.hr;
    }
    HRESULT STDMETHODCALLTYPE Reserved10() override { return Unused("Reserved10"); }
    HRESULT STDMETHODCALLTYPE Reserved11() override { return Unused("Reserved11"); }
    HRESULT STDMETHODCALLTYPE ExtractResource(BSTR bstrCallerIdentity, BSTR bstrSource, BSTR bstrTarget) override
    {
        FakeHtmlCall call = Call("ExtractResource");
        call.sIdentity = FromBstr(bstrCallerIdentity);
        call.sText = FromBstr(bstrSource);
        call.sTarget = FromBstr(bstrTarget);
        // A configured failure wins, then canned content, and only without either is a real
        // resource extracted.
        if (FAILED(g_options.hrExtract))
            call.hr = g_options.hrExtract;
        else if (g_options.bExtractContent)
            call.hr = WriteExistingFile(call.sTarget.c_str(), g_options.sExtractContent.data(),
                                        static_cast<DWORD>(g_options.sExtractContent.size()));
        else
            call.hr = ExtractVxpResource(call.sText.c_str(), call.sTarget.c_str());
        Record(call);
        return call.hr;
    }

private:
    friend class ravelgate::ComObject<FakeHtmlDialog, ::HtmlDialog>;
    ~FakeHtmlDialog()
    {
        // The timer entry, and the window entry further down, must go before the memory does, or a
        // later callback would reach a freed dialog.
        StopTimer();
        VariantClear(&m_vEmailInformation);
        if (m_pSink)
            m_pSink->Release();
        CloseWindow();
        --g_results.nInstancesAlive;
    }

public:
    // The system menu's Close: the window goes and the sink hears the close code.
    void OnClose()
    {
        // The window goes first, so the sink already finds it closed. FireEvent comes last because
        // the sink may drop the final reference to this dialog.
        CloseWindow();
        FireEvent(g_options.dwCloseCode);
    }

private:
    void CloseWindow()
    {
        if (m_hWnd) {
            // DestroyWindow sends messages before it returns. With the map entry erased and m_hWnd
            // cleared beforehand, those messages get default handling and a nested CloseWindow
            // does nothing.
            g_windows.erase(m_hWnd);
            // A later dialog may have put its own handle here, so only a matching one is cleared.
            if (g_results.hWnd == m_hWnd)
                g_results.hWnd = nullptr;
            HWND hWnd = m_hWnd;
            m_hWnd = nullptr;
            DestroyWindow(hWnd);
        }
    }

    void FireEvent(DWORD dwCode)
    {
        if (!m_pSink)
            return;
        ::HtmlDialogEvents *pSink = m_pSink;
        // The callback may release the dialog and, with it, the dialog's hold on the sink. This
        // extra reference keeps the sink alive until the call returns, and the lines after it
        // touch no member.
        pSink->AddRef();
        g_results.hrEvent = pSink->OnDialogEvent(0, 0, 0, 0, 0, 0, dwCode, 0);
        g_results.bEventFired = true;
        pSink->Release();
    }

    // Starts a log entry and doubles as the fault point of the logged methods. A fault strikes
    // before the entry exists, so the call is missing from the log. Release is exempt because
    // bFaultInRelease controls it.
    FakeHtmlCall Call(const char *pszMethod) const
    {
        if (std::string(pszMethod) != "Release")
            FaultIf(pszMethod);
        FakeHtmlCall call;
        call.nInstance = m_nInstance;
        call.sMethod = pszMethod;
        return call;
    }
    static void Record(const FakeHtmlCall &call) { g_results.calls.push_back(call); }
    HRESULT Unused(const char *pszMethod)
    {
        FakeHtmlCall call = Call(pszMethod);
        call.hr = E_NOTIMPL;
        Record(call);
        return E_NOTIMPL;
    }

    // A timer keeps firing until it is killed. Zeroing the id makes a repeated call harmless and
    // lets Navigate set a new timer.
    void StopTimer()
    {
        if (m_nTimer) {
            KillTimer(nullptr, m_nTimer);
            g_timers.erase(m_nTimer);
            m_nTimer = 0;
        }
    }

    // What the page script does: EmailInformation.GetProperty(2001..2004).
    void ReadEmailInformation()
    {
        // Returning here or after a failed name lookup leaves bEmailInfoRead unset.
        if (V_VT(&m_vEmailInformation) != VT_DISPATCH || !V_DISPATCH(&m_vEmailInformation))
            return;
        IDispatch *pDispatch = V_DISPATCH(&m_vEmailInformation);
        LPOLESTR pszName = const_cast<LPOLESTR>(L"GetProperty");
        DISPID dispid = DISPID_UNKNOWN;
        // The name is looked up at run time, as a script engine would do, and the returned id is
        // used for the four calls below.
        g_results.hrGetIds = pDispatch->GetIDsOfNames(IID_NULL, &pszName, 1, LOCALE_USER_DEFAULT, &dispid);
        g_results.dispidGetProperty = dispid;
        if (FAILED(g_results.hrGetIds))
            return;
        for (int i = 0; i < 4; ++i) {
            VARIANT arg;
            VariantInit(&arg);
            V_VT(&arg) = VT_I4;
            V_I4(&arg) = EmailPropertyRecipients + i;
            // One positional argument and no named ones.
            DISPPARAMS params = {&arg, nullptr, 1, 0};
            VARIANT result;
            VariantInit(&result);
            g_results.hrTexts[i] = pDispatch->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                                                     &result, nullptr, nullptr);
            g_results.vtTexts[i] = V_VT(&result);
            if (V_VT(&result) == VT_BSTR) {
                // Recorded separately because FromBstr turns a null string into an empty one.
                g_results.bNullTexts[i] = V_BSTR(&result) == nullptr;
                g_results.sTexts[i] = FromBstr(V_BSTR(&result));
            }
            // Frees the returned string before the next round. The argument is a VT_I4 and owns
            // nothing.
            VariantClear(&result);
        }
        // Says that the four calls were made, not that they succeeded; hrTexts holds each outcome.
        g_results.bEmailInfoRead = true;
    }

public:
    void PageAnswers()
    {
        // Stopped first so that the repeating timer cannot answer again if the code called below
        // pumps messages.
        StopTimer();
        if (g_options.bReadEmailInformation)
            ReadEmailInformation();
        // Last, because the sink may free this dialog during the event.
        if (g_options.bFireEvent)
            FireEvent(g_options.dwExitCode);
    }

private:
    static void CALLBACK OnTimer(HWND, UINT, UINT_PTR nTimer, DWORD)
    {
        // KillTimer does not remove timer messages already queued, so an id can arrive after its
        // dialog has let go of it. Such an id is ignored.
        auto it = g_timers.find(nTimer);
        if (it == g_timers.end()) {
            KillTimer(nullptr, nTimer);
            return;
        }
        it->second->PageAnswers();
    }

    const int m_nInstance;
    ::HtmlDialogEvents *m_pSink = nullptr;
    VARIANT m_vEmailInformation = {};
    HWND m_hWnd = nullptr;
    UINT_PTR m_nTimer = 0;
};

// Lives as long as its registration holds it.
class FakeHtmlFactory final : public ravelgate::ComObject<FakeHtmlFactory, IClassFactory>
{
public:
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *pOuter, REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (pOuter)
            return CLASS_E_NOAGGREGATION;
        // Checked before construction, so a refused creation uses up no instance number.
        if (FAILED(g_options.hrCreateInstance))
            return g_options.hrCreateInstance;
        FaultIf("CreateInstance");
        FakeHtmlDialog *p = new (std::nothrow) FakeHtmlDialog();
        if (!p)
            return E_OUTOFMEMORY;
        // The creator's reference is the caller's: no Release of our own
        // shows in the log.
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_HtmlDialog)) {
            // The dialog was already counted, so the next one skips a number: if number 1 is
            // discarded here, its successor is number 2.
            p->Discard();
            return E_NOINTERFACE;
        }
        *ppv = static_cast<::HtmlDialog *>(p);
        // A chosen success code other than S_OK, with a real object.
        return g_options.hrCreateInstance;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    friend class ravelgate::ComObject<FakeHtmlFactory, IClassFactory>;
    ~FakeHtmlFactory() = default;
};

// Handles three messages. WM_APP is a pure fault point and otherwise gets default handling, WM_APP
// + 1 carries the answer posted by Navigate, and WM_CLOSE ends the dialog.
LRESULT CALLBACK FakeWindowProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam)
{
    if (nMsg == WM_APP)
        FaultIf("WindowProc");
    if (nMsg == WM_APP + 1) {
        auto it = g_windows.find(hWnd);
        if (it != g_windows.end())
            it->second->PageAnswers();
        // Uses no dialog state, since the sink may have freed the dialog during PageAnswers.
        FaultIf("SinkCaller"); // once the sink has heard the answer
        return 0;
    }
    if (nMsg == WM_CLOSE) {
        auto it = g_windows.find(hWnd);
        if (it != g_windows.end()) {
            // OnClose destroys the window itself, so the message must not go on to DefWindowProcA,
            // which would destroy it too. It also erases the map entry, so the iterator must not
            // be used afterwards.
            it->second->OnClose();
            return 0;
        }
    }
    return DefWindowProcA(hWnd, nMsg, wParam, lParam);
}

} // namespace

FakeHtmlDialogServer::FakeHtmlDialogServer(const FakeHtmlOptions &options)
{
    // Options are copied and the log emptied, so results read from an earlier server's Results()
    // reference change as well.
    g_options = options;
    g_results = FakeHtmlResults();
    // The registration holds the factory from here on; revoking it frees it.
    ComPtr<FakeHtmlFactory> factory;
    // Attach takes over the creation reference without adding one. When the constructor ends, the
    // registration alone keeps the factory, or it is freed if registration failed.
    factory.Attach(new (std::nothrow) FakeHtmlFactory());
    if (!factory || FAILED(CoRegisterClassObject(CLSID_HtmlDialog, factory.Get(), CLSCTX_INPROC_SERVER,
                                                 REGCLS_MULTIPLEUSE, &m_dwRegister)))
        m_dwRegister = 0;
}

FakeHtmlDialogServer::~FakeHtmlDialogServer()
{
    // Zero marks a failed registration, where there is nothing to revoke.
    if (m_dwRegister)
        CoRevokeClassObject(m_dwRegister);
}

// Hands out the live settings, so a change takes effect the next time a dialog or the factory
// consults them.
FakeHtmlOptions &FakeHtmlDialogServer::Options()
{
    return g_options;
}
FakeHtmlResults &FakeHtmlDialogServer::Results()
{
    return g_results;
}

// Lists method names in call order; 0 selects all instances. If the log holds Create from 1,
// Create from 2 and Release from 1, Methods(1) gives Create, Release.
std::vector<std::string> FakeHtmlDialogServer::Methods(int nInstance) const
{
    std::vector<std::string> names;
    for (const FakeHtmlCall &call : g_results.calls)
        if (nInstance == 0 || call.nInstance == nInstance)
            names.push_back(call.sMethod);
    return names;
}

// Returns copies, so the result stays as it is while later calls extend the log.
std::vector<FakeHtmlCall> FakeHtmlDialogServer::CallsOf(const std::string &sMethod) const
{
    std::vector<FakeHtmlCall> calls;
    for (const FakeHtmlCall &call : g_results.calls)
        if (call.sMethod == sMethod)
            calls.push_back(call);
    return calls;
}

HRESULT ExtractVxpResource(const wchar_t *pszSource, const wchar_t *pszTarget)
{
    static const wchar_t Scheme[] = L"vxp://";
    if (!pszSource || !pszTarget || !*pszTarget)
        return E_INVALIDARG;
    std::wstring source(pszSource);
    // The comparison is case-sensitive.
    if (source.compare(0, 6, Scheme) != 0)
        return E_INVALIDARG;
    // Searches from the end, so an earlier "::" stays part of the library path.
    size_t nSeparator = source.rfind(L"::");
    // Refuses an empty library, where the separator sits right at 6, and an empty name, where
    // nothing follows it.
    if (nSeparator == std::wstring::npos || nSeparator <= 6 || nSeparator + 2 >= source.size())
        return E_INVALIDARG;
    std::string library = ToAnsi(source.substr(6, nSeparator - 6));
    std::string name = ToAnsi(source.substr(nSeparator + 2));

    // Mapped as data, so none of the library's code runs. It must stay loaded until the write
    // below is done, because pData points into it.
    ScopedLibrary resources(LoadLibraryExA(library.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    if (!resources)
        return HRESULT_FROM_WIN32(GetLastError());
    HRSRC hInfo = FindResourceA(resources.Get(), name.c_str(), MAKEINTRESOURCEA(23));
    HGLOBAL hData = hInfo ? LoadResource(resources.Get(), hInfo) : nullptr;
    const void *pData = hData ? LockResource(hData) : nullptr;
    DWORD cbData = hInfo ? SizeofResource(resources.Get(), hInfo) : 0;
    // A missing resource and a failed load both end here, since each step above passes a null on.
    if (!pData)
        return HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);
    return WriteExistingFile(pszTarget, pData, cbData);
}

HRESULT WriteExistingFile(const wchar_t *pszTarget, const void *pData, DWORD cbData)
{
    if (!pszTarget || !*pszTarget)
        return E_INVALIDARG;
    // TRUNCATE_EXISTING fails when the file is absent and empties it when present, even if cbData
    // is 0. Share mode 0 also makes this fail while another handle is open for reading or writing.
    ScopedHandle file(CreateFileA(ToAnsi(pszTarget).c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return HRESULT_FROM_WIN32(GetLastError());
    DWORD cbWritten = 0;
    // With no bytes to write the call is skipped, so pData may be null and the file is simply left
    // empty.
    if (cbData && (!WriteFile(file.Get(), pData, cbData, &cbWritten, nullptr) || cbWritten != cbData))
        return HRESULT_FROM_WIN32(GetLastError());
    return S_OK;
}

} // namespace fakes
