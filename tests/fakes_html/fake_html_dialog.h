// A stand-in for the suite's HTML dialog component, registered in the test
// process for CLSID_HtmlDialog. It records every call, extracts "vxp://"
// resources for real, reads "EmailInformation" the way the alert page does,
// and answers with a chosen exit code from a timer on the calling thread.
// Options 1 and 2, creation flag 8 and the application path are recorded,
// not interpreted. Event arguments other than the seventh are 0; closing the
// window through its system menu reports AlertNoAnswer (1004).
#pragma once

#include <windows.h>
#include <ole2.h>

#include <string>
#include <vector>

namespace fakes {

struct FakeHtmlOptions
{
    HRESULT hrCreateInstance = S_OK; // what the class factory answers
    DWORD dwCookie = 0x5150;         // SetEventSink's cookie; 0 = not connected
    HRESULT hrSetProperty = S_OK;
    HRESULT hrCreate = S_OK;
    HRESULT hrNavigate = S_OK;
    HRESULT hrExtract = S_OK;     // a failure here is returned without extracting
    bool bExtractContent = false; // write sExtractContent in place of the resource
    std::string sExtractContent;
    bool bCreateWindow = true; // Create makes a real window of the asked size
    bool bReadEmailInformation = true;
    bool bFireEvent = true;  // OnDialogEvent after Navigate, from a timer
    DWORD dwExitCode = 1001; // its seventh argument
    UINT nEventDelayMs = 20;
    // Closing the window through its system menu reports this code.
    DWORD dwCloseCode = 1004;
    // Writes through a null pointer, as a broken component would: at the
    // start of the method of this name (any instance, "CreateInstance" for
    // the factory), in "SinkCaller" (the page answers through the window
    // and faults once the sink returned) or in "WindowProc" (a message the
    // window gets once created).
    std::string sFaultIn;
    bool bFaultInRelease = false; // the last Release frees, then faults
};

// One call on a component instance. Fields that a method does not have stay 0/empty.
struct FakeHtmlCall
{
    int nInstance = 0;      // 1 = first instance the factory made
    std::string sMethod;    // "SetEventSink", "SetProperty", "SetOption", ...
    std::wstring sText;     // property name, path, caption, URL, extract source
    std::wstring sIdentity; // ExtractResource: caller identity
    std::wstring sTarget;   // ExtractResource: target file
    VARTYPE vt = VT_EMPTY;  // SetProperty / SetOption value type, Create's extra
    LONG nValue = 0;        // SetOption number, Create flags, SetApplicationPath reserved, Release count
    LONG nBool = 0;         // SetOption: the VT_BOOL value
    DWORD dwStyle = 0;
    LONG x = 0, y = 0, cx = 0, cy = 0;
    bool bSinkGiven = false; // SetEventSink: a non-null sink
    HRESULT hr = S_OK;       // what the fake answered
};

struct FakeHtmlResults
{
    std::vector<FakeHtmlCall> calls;
    int nInstancesCreated = 0;
    int nInstancesAlive = 0;

    // "EmailInformation" as the page script read it: index 0..3 = 2001..2004.
    bool bEmailInfoRead = false;
    HRESULT hrGetIds = E_FAIL;
    DISPID dispidGetProperty = DISPID_UNKNOWN;
    HRESULT hrTexts[4] = {E_FAIL, E_FAIL, E_FAIL, E_FAIL};
    VARTYPE vtTexts[4] = {VT_EMPTY, VT_EMPTY, VT_EMPTY, VT_EMPTY};
    bool bNullTexts[4] = {false, false, false, false};
    std::wstring sTexts[4];

    bool bEventFired = false;
    HRESULT hrEvent = E_FAIL;
    RECT rcWindow = {}; // the window Create made
    DWORD dwWindowStyle = 0;
    HWND hWnd = nullptr; // while it exists
};

// Registers the fake's class object for CLSID_HtmlDialog for its lifetime
// (COM must be initialised on the thread). Options may be changed between
// calls; results collect from construction on.
class FakeHtmlDialogServer
{
public:
    explicit FakeHtmlDialogServer(const FakeHtmlOptions &options = FakeHtmlOptions());
    ~FakeHtmlDialogServer();
    FakeHtmlDialogServer(const FakeHtmlDialogServer &) = delete;
    FakeHtmlDialogServer &operator=(const FakeHtmlDialogServer &) = delete;

    bool Registered() const { return m_dwRegister != 0; }
    FakeHtmlOptions &Options();
    FakeHtmlResults &Results();
    // Method names in call order, of one instance (0 = all instances).
    std::vector<std::string> Methods(int nInstance = 0) const;
    // The calls of one method, in order.
    std::vector<FakeHtmlCall> CallsOf(const std::string &sMethod) const;

private:
    DWORD m_dwRegister = 0;
};

// The component's extraction: copies the RT_HTML resource named by
// "vxp://<library path>::<name>" into the existing file pszTarget.
HRESULT ExtractVxpResource(const wchar_t *pszSource, const wchar_t *pszTarget);

// Overwrites the existing file pszTarget with the given bytes.
HRESULT WriteExistingFile(const wchar_t *pszTarget, const void *pData, DWORD cbData);

} // namespace fakes
