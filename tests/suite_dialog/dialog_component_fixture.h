// The dialog component as the module creates it, for the tests that drive it
// through its real registration: an event sink and an "EmailInformation"
// object that record what the dialog does with them, and a fixture that
// creates, opens and loads a dialog as the module and its browser would.
// The browser here only records the file it was given and the address in it;
// the tests talk HTTP to the page server themselves, as the page would and
// as others might.
#pragma once

#include "suite_dialog/dialog_test_support.h"

#include <ravelgate/ravelgate.h>

#include <fstream>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "common/class_registry.h"
#include "suite/html_dialog/html_dialog_object.h"
#include "support/com_object.h"
#include "support/com_ptr.h"
#include "support/unique_resource.h"

namespace dialogtest {

using ravelgate::ComPtr;
using ravelgate::ScopedBstr;
using ravelgate::ScopedHandle;
using ravelgate::ScopedLocalMemory;

inline std::string ReadBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline BSTR Bstr(const std::wstring &text)
{
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// The event sink as the module's: it notes each event and the thread it came on.
class RecordingSink final : public ravelgate::ComObject<RecordingSink, ::HtmlDialogEvents>
{
public:
    struct Event
    {
        DWORD adwArgs[8];
        DWORD dwThread;
    };

    RecordingSink() = default;
    HRESULT STDMETHODCALLTYPE OnDialogEvent(DWORD a1, DWORD a2, DWORD a3, DWORD a4, DWORD a5, DWORD a6, DWORD a7,
                                            DWORD a8) override
    {
        events.push_back({{a1, a2, a3, a4, a5, a6, a7, a8}, GetCurrentThreadId()});
        return S_OK;
    }

    LONG References() const { return RefCount(); }
    std::vector<Event> events;

private:
    friend class ravelgate::ComObject<RecordingSink, ::HtmlDialogEvents>;
    ~RecordingSink() = default;
};

// The page's view of "EmailInformation": GetProperty(n) gives texts[n].
class RecordingDispatch final : public ravelgate::ComObject<RecordingDispatch, IDispatch>
{
public:
    RecordingDispatch() = default;
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *pn) override
    {
        *pn = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo **pp) override
    {
        *pp = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR *names, UINT n, LCID, DISPID *ids) override
    {
        if (n != 1 || wcscmp(names[0], L"GetProperty") != 0) {
            ids[0] = DISPID_UNKNOWN;
            return DISP_E_UNKNOWNNAME;
        }
        ids[0] = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD wFlags, DISPPARAMS *params, VARIANT *result,
                                     EXCEPINFO *, UINT *) override
    {
        threads.push_back(GetCurrentThreadId());
        if (id != 1 || !(wFlags & DISPATCH_METHOD) || !params || params->cArgs != 1 ||
            V_VT(&params->rgvarg[0]) != VT_I4)
            return DISP_E_MEMBERNOTFOUND;
        LONG n = V_I4(&params->rgvarg[0]);
        arguments.push_back(n);
        auto it = texts.find(n);
        if (it == texts.end())
            return E_INVALIDARG;
        VariantInit(result);
        V_VT(result) = VT_BSTR;
        V_BSTR(result) = it->second.empty() ? nullptr : Bstr(it->second);
        return S_OK;
    }

    LONG References() const { return RefCount(); }
    std::map<LONG, std::wstring> texts;
    std::vector<DWORD> threads;
    std::vector<LONG> arguments;

private:
    friend class ravelgate::ComObject<RecordingDispatch, IDispatch>;
    ~RecordingDispatch() = default;
};

constexpr const wchar_t *PropertyName = L"EmailInformation";

class DialogComponentTest : public RegisteredComponentTest
{
protected:
    void SetUp() override
    {
        RegisteredComponentTest::SetUp();
        if (HasFatalFailure())
            return;
        // The test's own references: 1 once the dialog has let go.
        m_sink.Attach(new (std::nothrow) RecordingSink());
        m_info.Attach(new (std::nothrow) RecordingDispatch());
        ASSERT_TRUE(m_sink && m_info);
        ASSERT_EQ(BrowserSetupProblem(), "");
        ASSERT_TRUE(WritePlan({{"mode", "record"}}));
        m_ravelpack = BinFolder() + "Ravelpack.dll";
    }
    void TearDown() override
    {
        m_dialog.Reset();
        RegisteredComponentTest::TearDown();
    }

    void NewDialog()
    {
        ASSERT_EQ(
            CoCreateInstance(CLSID_HtmlDialog, nullptr, CLSCTX_INPROC_SERVER, IID_HtmlDialog, m_dialog.ReceiveVoid()),
            S_OK);
        ASSERT_TRUE(m_dialog);
    }

    // Create and Navigate as the module calls them; the recorder browser
    // hands back the address.
    void OpenDialog(DWORD dwStyle = 0x80C80000)
    {
        ASSERT_TRUE(WritePlan({{"mode", "record"}})); // and no report of an earlier dialog
        NewDialog();
        if (HasFatalFailure())
            return;
        DWORD dwCookie = 0;
        ASSERT_EQ(m_dialog->SetEventSink(m_sink.Get(), &dwCookie), S_OK);
        EXPECT_NE(dwCookie, 0u);
        VARIANT value;
        VariantInit(&value);
        V_VT(&value) = VT_DISPATCH;
        V_DISPATCH(&value) = m_info.Get();
        ScopedBstr name(SysAllocString(PropertyName));
        ASSERT_EQ(m_dialog->SetProperty(name.Get(), value), S_OK);
        ScopedBstr caption(SysAllocString(L"Ravelgate alert"));
        VARIANT extra;
        VariantInit(&extra);
        ASSERT_EQ(m_dialog->Create(8, caption.Get(), dwStyle, 0, 0, 460, 400, extra), S_OK);
        m_hWnd = FindDialogWindow();
        ASSERT_NE(m_hWnd, nullptr);
        ScopedBstr url(Bstr(L"vxp://" + FromAnsi(m_ravelpack) + L"::Ravelgate.html"));
        ASSERT_EQ(m_dialog->Navigate(url.Get()), S_OK);
        DriverReport report;
        ASSERT_TRUE(WaitForReport(30000, true, &report)) << "the browser was not opened\n" << DriverLog();
        m_launch = report;
        m_url = report["url"];
        ASSERT_TRUE(SplitDialogUrl(m_url, &m_nPort, &m_token)) << m_url;
    }

    // Loads the page as its browser would; the session it was given.
    std::string LoadPage()
    {
        HttpReply page = Exchange(m_nPort, "GET", Target(""));
        EXPECT_EQ(page.nStatus, 200) << page.sHead;
        m_served = page.sBody;
        m_session = SessionOfPage(page.sBody);
        EXPECT_EQ(m_session.size(), 32u) << "no session in the page";
        return m_session;
    }

    HttpReply Call(const char *pszPath, const std::string &json)
    {
        return CallBridge(m_nPort, pszPath, m_session, json);
    }

    static BOOL CALLBACK MatchDialogWindow(HWND hWnd, LPARAM lParam)
    {
        char szClass[64] = {};
        GetClassNameA(hWnd, szClass, sizeof(szClass));
        if (strcmp(szClass, "RavelDialogWindow") != 0)
            return TRUE;
        *reinterpret_cast<HWND *>(lParam) = hWnd;
        return FALSE;
    }
    static HWND FindDialogWindow()
    {
        HWND hFound = nullptr;
        EnumThreadWindows(GetCurrentThreadId(), &DialogComponentTest::MatchDialogWindow,
                          reinterpret_cast<LPARAM>(&hFound));
        return hFound;
    }

    std::string Target(const std::string &rest) const { return "/" + m_token + "/" + rest; }

    std::string m_ravelpack;
    ComPtr<::HtmlDialog> m_dialog;
    ComPtr<RecordingSink> m_sink;
    ComPtr<RecordingDispatch> m_info;
    HWND m_hWnd = nullptr;
    DriverReport m_launch; // what the browser was handed
    std::string m_url;
    USHORT m_nPort = 0;
    std::string m_token;
    std::string m_served;
    std::string m_session;
};

inline std::string ClassKey()
{
    return ClassKeyPath(CLSID_HtmlDialog);
}

} // namespace dialogtest
