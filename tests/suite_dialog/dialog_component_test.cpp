// RavelDialog.dll through its registration, as the module creates it: the
// registry entries, resource extraction, the window, the launch file, the
// page server with its launch token and session, the bridge's calls on the
// dialog's thread, the answer, and the port closing. The browser here only
// records the file it was given and the address in it; the tests talk HTTP
// to the server themselves, as the page would and as others might.
#include "suite_dialog/dialog_test_support.h"

#include <ravelgate/ravelgate.h>

#include <fstream>
#include <new>
#include <sstream>
#include <thread>
#include <vector>

#include <aclapi.h>
#include <sddl.h>

#include "common/class_registry.h"
#include "common/screenshot.h"
#include "html_dialog_object.h"
#include "support/com_object.h"
#include "support/com_ptr.h"
#include "support/unique_resource.h"

namespace {

using namespace dialogtest;
using ravelgate::ComPtr;
using ravelgate::ScopedBstr;
using ravelgate::ScopedHandle;
using ravelgate::ScopedLocalMemory;

// An unreadable or absent file gives an empty string, just as an empty file does. A comparison of
// two files therefore needs a check that the expected one is not empty, or two failed reads would
// count as equal.
std::string ReadBytes(const std::string &path)
{
    // Binary mode keeps the bytes as they are. Text mode on Windows would turn CR LF into LF and
    // stop at a Ctrl-Z, and the byte-for-byte comparisons below would lie.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::wstring Widen(const std::string &text)
{
    return FromAnsi(text);
}

// The caller owns the result, so it goes into a ScopedBstr or out through a VARIANT. The length is
// passed explicitly: an empty text becomes a zero-length string, not a null pointer.
BSTR Bstr(const std::wstring &text)
{
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// The event sink as the module's: it notes each event and the thread it came on.
class RecordingSink final : public ravelgate::ComObject<RecordingSink, ::HtmlDialogEvents>
{
public:
    // One call of OnDialogEvent. The arguments are counted from zero here, so the answer, the
    // seventh argument, is adwArgs[6].
    struct Event
    {
        DWORD adwArgs[8];
        // Compared with the test's own thread, which creates the dialog and so is the dialog's
        // thread.
        DWORD dwThread;
    };

    RecordingSink() = default;
    HRESULT STDMETHODCALLTYPE OnDialogEvent(DWORD a1, DWORD a2, DWORD a3, DWORD a4, DWORD a5, DWORD a6, DWORD a7,
                                            DWORD a8) override
    {
        // The vector has no lock: it relies on events arriving on the test's own thread.
        // TheAnswerReachesTheSinkOnceAndThePortCloses checks that rule through dwThread.
        events.push_back({{a1, a2, a3, a4, a5, a6, a7, a8}, GetCurrentThreadId()});
        return S_OK;
    }

    // Lets a test see whether the dialog still holds the sink: more than 1 while it does, exactly
    // 1 when just m_sink is left.
    LONG References() const { return RefCount(); }
    std::vector<Event> events;

private:
    // The destructor is private, so nobody can delete the object past its reference count or put
    // it on the stack. The base class needs the friendship to reach it.
    friend class ravelgate::ComObject<RecordingSink, ::HtmlDialogEvents>;
    ~RecordingSink() = default;
};

// The page's view of "EmailInformation": GetProperty(n) gives texts[n].
class RecordingDispatch final : public ravelgate::ComObject<RecordingDispatch, IDispatch>
{
public:
    RecordingDispatch() = default;
    // Zero says there is no type information, so a caller has to find the method by name through
    // GetIDsOfNames.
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
    // Knows one name, spelled exactly, and gives it id 1. A request for another method, such as
    // "SetProperty", is turned down here, before Invoke could note an argument.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR *names, UINT n, LCID, DISPID *ids) override
    {
        if (n != 1 || wcscmp(names[0], L"GetProperty") != 0) {
            // DISPID_UNKNOWN goes into the first slot so that the caller does not read an unset id
            // after the error.
            ids[0] = DISPID_UNKNOWN;
            return DISP_E_UNKNOWNNAME;
        }
        ids[0] = 1;
        return S_OK;
    }
    // The thread is noted before anything is checked, the argument once the call has the right
    // shape, and the text is looked up last. A number without a text is therefore still seen in
    // arguments: 2000 is listed there although the call fails with E_INVALIDARG.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD wFlags, DISPPARAMS *params, VARIANT *result,
                                     EXCEPINFO *, UINT *) override
    {
        threads.push_back(GetCurrentThreadId());
        // The argument must already be a VT_I4; nothing is converted. A bridge that passed the
        // number on as a string would fail here instead of going unnoticed.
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
        // An empty text goes out as a null BSTR, which COM takes as an empty string. That makes
        // the bridge meet the null case; other texts are fresh strings that belong to the caller.
        V_BSTR(result) = it->second.empty() ? nullptr : Bstr(it->second);
        return S_OK;
    }

    LONG References() const { return RefCount(); }
    // A number with an empty text is answered, with a null string; a number that is not in the map
    // is refused. The tests use both.
    std::map<LONG, std::wstring> texts;
    std::vector<DWORD> threads;
    std::vector<LONG> arguments;

private:
    friend class ravelgate::ComObject<RecordingDispatch, IDispatch>;
    ~RecordingDispatch() = default;
};

// The name under which OpenDialog hands m_info to the dialog. The JSON bodies below spell it out
// again, so the two have to change together.
const wchar_t *const PropertyName = L"EmailInformation";

// Order matters here: OpenDialog fills m_hWnd, m_launch, m_nPort and m_token, LoadPage then uses
// these to get m_session, and Call needs that session. The test's thread creates the dialog and is
// therefore the dialog's thread. Wherever a test waits for something the dialog does, it has to
// pump messages; a plain wait would stop the very thread it is waiting for.
class DialogComponentTest : public RegisteredComponentTest
{
protected:
    void SetUp() override
    {
        RegisteredComponentTest::SetUp();
        // A failed ASSERT in the base's SetUp returns from that function alone, so the failure has
        // to be asked for before going on.
        if (HasFatalFailure())
            return;
        // The test's own references: 1 once the dialog has let go.
        m_sink.Attach(new (std::nothrow) RecordingSink());
        // Attach takes over the reference the new object starts with instead of adding one. That
        // is why the release test can expect a count of exactly 1.
        m_info.Attach(new (std::nothrow) RecordingDispatch());
        ASSERT_TRUE(m_sink && m_info);
        // An empty string means that the recording browser is ready to use; otherwise the text
        // becomes the failure message.
        ASSERT_EQ(BrowserSetupProblem(), "");
        ASSERT_TRUE(WritePlan({{"mode", "record"}}));
        // The name is joined on directly, so BinFolder() has to end with a separator.
        m_ravelpack = BinFolder() + "Ravelpack.dll";
    }
    void TearDown() override
    {
        // The dialog goes before the base cleans up, so a test that stopped half way leaves
        // neither a window nor a component object for that step.
        m_dialog.Reset();
        RegisteredComponentTest::TearDown();
    }

    // ASSERT can be used just in functions that return void and leaves only this one, so a caller
    // that must not go on checks HasFatalFailure() itself, as OpenDialog does. A test that wants a
    // second dialog first releases the old one with Reset().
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
        // The sink and the property are given before Create and Navigate, so they are in place
        // before a window or a page could ask for them.
        ASSERT_EQ(m_dialog->SetEventSink(m_sink.Get(), &dwCookie), S_OK);
        EXPECT_NE(dwCookie, 0u);
        VARIANT value;
        VariantInit(&value);
        V_VT(&value) = VT_DISPATCH;
        // The VARIANT merely borrows m_info's pointer, with no reference added. It must not be
        // cleared afterwards: VariantClear would release a reference that belongs to m_info.
        V_DISPATCH(&value) = m_info.Get();
        ScopedBstr name(SysAllocString(PropertyName));
        ASSERT_EQ(m_dialog->SetProperty(name.Get(), value), S_OK);
        ScopedBstr caption(SysAllocString(L"Ravelgate alert"));
        VARIANT extra;
        VariantInit(&extra);
        // Flag 8 shows the window at once, as CreateMakesATopLevelWindowAsAsked checks. The style
        // comes from the caller, with a popup that has a caption and a system menu as the default.
        ASSERT_EQ(m_dialog->Create(8, caption.Get(), dwStyle, 0, 0, 460, 400, extra), S_OK);
        m_hWnd = FindDialogWindow();
        ASSERT_NE(m_hWnd, nullptr);
        ScopedBstr url(Bstr(L"vxp://" + Widen(m_ravelpack) + L"::Ravelgate.html"));
        ASSERT_EQ(m_dialog->Navigate(url.Get()), S_OK);
        DriverReport report;
        // Navigate returns without waiting for the browser's report, so the report is waited for
        // here. The address is known from that point on, not earlier.
        ASSERT_TRUE(WaitForReport(30000, true, &report)) << "the browser was not opened\n" << DriverLog();
        // Kept whole for the tests that look at the launch file, which need the file's name and
        // what the browser was handed as well as the address.
        m_launch = report;
        m_url = report["url"];
        ASSERT_TRUE(SplitDialogUrl(m_url, &m_nPort, &m_token)) << m_url;
    }

    // Loads the page as its browser would; the session it was given.
    std::string LoadPage()
    {
        // The target is "/" + token + "/"; without the last slash the server answers 404. Load
        // once per launch: a second load of the same address gets 403 and locks the bridge, which
        // is what ASecondLoadLocksTheBridgeAndTheWindowAsks is about.
        HttpReply page = Exchange(m_nPort, "GET", Target(""));
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. After a failure the session is likely empty and the calls that follow
        // fail too.
        EXPECT_EQ(page.nStatus, 200) << page.sHead;
        m_served = page.sBody;
        m_session = SessionOfPage(page.sBody);
        EXPECT_EQ(m_session.size(), 32u) << "no session in the page";
        return m_session;
    }

    // Sends what the page's script would: a POST of JSON with the session. LoadPage has to come
    // first, or there is no session to send.
    HttpReply Call(const char *pszPath, const std::string &json)
    {
        return CallBridge(m_nPort, pszPath, m_session, json);
    }

    // Returning TRUE goes on to the next window and FALSE ends the enumeration, so the first
    // window of the right class wins. The buffer starts zeroed: if the class name cannot be read,
    // the empty string simply does not match.
    static BOOL CALLBACK MatchDialogWindow(HWND hWnd, LPARAM lParam)
    {
        char szClass[64] = {};
        GetClassNameA(hWnd, szClass, sizeof(szClass));
        if (strcmp(szClass, "RavelDialogWindow") != 0)
            return TRUE;
        *reinterpret_cast<HWND *>(lParam) = hWnd;
        return FALSE;
    }
    // Looks through the calling thread's own top-level windows, so it must run on the thread that
    // created the dialog. It gives null when there is none and cannot tell two dialogs apart,
    // which is why the tests keep one at a time.
    static HWND FindDialogWindow()
    {
        HWND hFound = nullptr;
        EnumThreadWindows(GetCurrentThreadId(), &DialogComponentTest::MatchDialogWindow,
                          reinterpret_cast<LPARAM>(&hFound));
        return hFound;
    }

    // Target("") gives the page's own address, "/" + token + "/", and Target("bridge.js") a path
    // below it.
    std::string Target(const std::string &rest) const { return "/" + m_token + "/" + rest; }

    // Full path of the library that holds the alert page and config.ini as resources.
    std::string m_ravelpack;
    ComPtr<::HtmlDialog> m_dialog;
    ComPtr<RecordingSink> m_sink;
    ComPtr<RecordingDispatch> m_info;
    // Keeps its value after the dialog is gone, so that IsWindow can be asked whether the window
    // really went.
    HWND m_hWnd = nullptr;
    DriverReport m_launch; // what the browser was handed
    std::string m_url;
    USHORT m_nPort = 0;
    // The launch token from the address, which opens the page once. It is not the session: sent in
    // the session's place, it is refused.
    std::string m_token;
    std::string m_served;
    // Set by LoadPage from the served page. It stays as it was when a new dialog opens, so each
    // dialog needs a LoadPage of its own before Call.
    std::string m_session;
};

std::string ClassKey()
{
    return ClassKeyPath(CLSID_HtmlDialog);
}

// Checks the registry entries, then that the class can be created, and finally that unregistering
// removes both. The order is fixed, since nothing can be created after the last step.
TEST_F(DialogComponentTest, RegistrationNamesTheServerAndItsApartmentModel)
{
    std::string server;
    // A null value name reads the key's default value, which is where COM looks for the path of
    // the DLL.
    ASSERT_TRUE(ReadClassesRootText(ClassKey() + "\\InprocServer32", nullptr, &server));
    // Windows paths do not differ by case, so neither may this comparison.
    EXPECT_EQ(_stricmp(server.c_str(), m_library.c_str()), 0) << server;
    std::string model;
    ASSERT_TRUE(ReadClassesRootText(ClassKey() + "\\InprocServer32", "ThreadingModel", &model));
    // With this model COM creates the object directly on the calling thread when that is a
    // single-threaded apartment. The thread checks in the later tests build on it.
    EXPECT_EQ(model, "Apartment");

    NewDialog();
    // Starts as a pointer that is not null, so the test can see that a failed QueryInterface
    // really writes null, as COM requires.
    IUnknown *pOther = reinterpret_cast<IUnknown *>(1);
    EXPECT_EQ(m_dialog->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&pOther)), E_NOINTERFACE);
    EXPECT_EQ(pOther, nullptr);
    // The object is let go before its class is unregistered, and m_dialog is empty again for the
    // attempt at the end.
    m_dialog.Reset();

    ASSERT_EQ(RunRegsvr32(false, m_library), 0);
    // The class was just unregistered by hand; the flag tells the fixture that it is no longer
    // registered.
    m_bRegistered = false;
    HKEY hKey = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, ClassKey().c_str(), 0, KEY_READ, &hKey), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CoCreateInstance(CLSID_HtmlDialog, nullptr, CLSCTX_INPROC_SERVER, IID_HtmlDialog, m_dialog.ReceiveVoid()),
              REGDB_E_CLASSNOTREG);
}

// Extracts to a file that holds longer, older content and compares the result with the resource's
// source file byte for byte. The library is named once by its long path and twice by its short
// one.
TEST_F(DialogComponentTest, ExtractResourceCopiesTheNamedResourceIntoTheExistingFile)
{
    NewDialog();
    char szShort[MAX_PATH] = {};
    // The 8.3 form of the same path. A caller may use either, and both have to lead to the same
    // library.
    ASSERT_NE(GetShortPathNameA(m_ravelpack.c_str(), szShort, MAX_PATH), 0u);
    struct
    {
        std::string library;
        const char *pszName;
        const char *pszSourceFile;
    } cases[] = {
        {m_ravelpack, "config.ini", CONFIG_INI_SOURCE},
        {szShort, "config.ini", CONFIG_INI_SOURCE},
        {szShort, "Ravelgate.html", ALERT_PAGE_SOURCE},
    };
    char szTemp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, szTemp);
    for (const auto &c : cases) {
        char szTarget[MAX_PATH] = {};
        // With 0 as its number, GetTempFileNameA picks a free name and creates the file too. That
        // is needed here, as extraction refuses a target that does not exist.
        ASSERT_NE(GetTempFileNameA(szTemp, "rdt", 0, szTarget), 0u);
        {
            // The inner block closes the stream, so the old bytes are on the disk and the file is
            // no longer held open when the extraction starts.
            std::ofstream stale(szTarget, std::ios::binary);
            stale << std::string(20000, 'z'); // longer than any resource: must not survive
        }
        // The empty wide literal in front makes the compiler join the two into one wide string,
        // though the macro's text is a narrow one.
        ScopedBstr identity(SysAllocString(L"" RAVELGATE_CALLER_IDENTITY_TEXT));
        ScopedBstr source(Bstr(L"vxp://" + Widen(c.library) + L"::" + Widen(c.pszName)));
        ScopedBstr target(Bstr(Widen(szTarget)));
        EXPECT_EQ(m_dialog->ExtractResource(identity.Get(), source.Get(), target.Get()), S_OK) << c.library;
        std::string expected = ReadBytes(c.pszSourceFile);
        // ReadBytes gives an empty string for a file it cannot read. Without this check an empty
        // target would then pass as a correct copy.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(ReadBytes(szTarget), expected) << c.library << " " << c.pszName;
        DeleteFileA(szTarget);
    }
}

TEST_F(DialogComponentTest, ExtractResourceRefusesOtherFormsAndLeavesTheFileAlone)
{
    NewDialog();
    const std::wstring library = Widen(m_ravelpack);
    const std::wstring missingLibrary = Widen(BinFolder() + "NoSuchLibrary.dll");
    const std::wstring sources[] = {
        L"http://127.0.0.1:1/config.ini",
        L"file://" + library + L"::config.ini",
        L"res://" + library + L"/config.ini",
        L"vxp://" + library,
        L"vxp://" + library + L"::",
        L"vxp://::config.ini",
        L"vxp://" + library + L"::missing.ini",
        L"vxp://" + library + L"::..\\config.ini",
        L"vxp://" + missingLibrary + L"::config.ini",
        L"vxp://\\\\127.0.0.1\\share\\Ravelpack.dll::config.ini",
        L"",
    };
    char szTemp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, szTemp);
    char szTarget[MAX_PATH] = {};
    ASSERT_NE(GetTempFileNameA(szTemp, "rdt", 0, szTarget), 0u);
    {
        std::ofstream keep(szTarget, std::ios::binary);
        // A short known content, so that a refusal which had already emptied or overwritten the
        // target would show.
        keep << "keep";
    }
    ScopedBstr target(Bstr(Widen(szTarget)));
    for (const std::wstring &source : sources) {
        ScopedBstr bstrSource(Bstr(source));
        // The pointer difference is the row's index in the table, counted from zero, which points
        // to the failing source even when its text is empty.
        EXPECT_TRUE(FAILED(m_dialog->ExtractResource(nullptr, bstrSource.Get(), target.Get())))
            << "source " << (&source - sources);
        EXPECT_EQ(ReadBytes(szTarget), "keep") << "source " << (&source - sources);
    }
    DeleteFileA(szTarget);

    // The target must exist already: extraction never creates a file.
    const std::string absent = std::string(szTarget) + ".absent";
    ScopedBstr source(Bstr(L"vxp://" + library + L"::config.ini"));
    ScopedBstr absentTarget(Bstr(Widen(absent)));
    EXPECT_TRUE(FAILED(m_dialog->ExtractResource(nullptr, source.Get(), absentTarget.Get())));
    // Failing is not enough: an attempt that created an empty file before it gave up would be
    // caught here.
    EXPECT_EQ(GetFileAttributesA(absent.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(DialogComponentTest, CreateMakesATopLevelWindowAsAsked)
{
    // The first row asks for a plain position and a caption outside ASCII, the second leaves out
    // flag 8 and the system menu, and the third asks for centring, so its 0, 0 must not be where
    // the window ends up.
    struct
    {
        LONG nFlags;
        // 0x80C80000 is WS_POPUP (0x80000000), WS_CAPTION (0x00C00000) and WS_SYSMENU (0x00080000)
        // together; 0x80C00000 is the same without the system menu.
        DWORD dwStyle;
        bool bCentre;
        LONG x, y, cx, cy;
        const wchar_t *pszCaption;
    } cases[] = {
        {8, 0x80C80000, false, 30, 40, 459, 390, L"Ravelgate \u00e9 alert"},
        {0, 0x80C00000, false, 10, 20, 600, 420, L"No system menu"},
        {8, 0x80C80000, true, 0, 0, 300, 200, L"Centred"},
    };
    RECT rcWork = {};
    // The work area is the screen without the taskbar, and that is the area in which a centred
    // window has to sit.
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &rcWork, 0);
    for (const auto &c : cases) {
        NewDialog();
        VARIANT on;
        VariantInit(&on);
        V_VT(&on) = VT_BOOL;
        V_BOOL(&on) = c.bCentre ? VARIANT_TRUE : VARIANT_FALSE;
        // Option 1 switches centring on or off. It is set before Create, because Create is what
        // places the window.
        EXPECT_EQ(m_dialog->SetOption(1, on), S_OK);
        ScopedBstr caption(SysAllocString(c.pszCaption));
        VARIANT extra;
        VariantInit(&extra);
        ASSERT_EQ(m_dialog->Create(c.nFlags, caption.Get(), c.dwStyle, c.x, c.y, c.cx, c.cy, extra), S_OK);
        HWND hWnd = FindDialogWindow();
        ASSERT_NE(hWnd, nullptr) << "case " << (&c - cases);
        wchar_t szCaption[128] = {};
        GetWindowTextW(hWnd, szCaption, 128);
        EXPECT_STREQ(szCaption, c.pszCaption);
        DWORD dwStyle = static_cast<DWORD>(GetWindowLongA(hWnd, GWL_STYLE));
        // The system adds WS_CLIPSIBLINGS to every top-level window.
        EXPECT_EQ(dwStyle & ~(WS_VISIBLE | WS_CLIPSIBLINGS) & 0xFFFF0000u, c.dwStyle & 0xFFFF0000u)
            << std::hex << dwStyle;
        EXPECT_EQ((dwStyle & WS_VISIBLE) != 0, (c.nFlags & 8) != 0) << "flag 8 shows the window at once";
        // GA_PARENT gives the desktop for a top-level window. GetParent would not do here, since
        // for a popup it returns the owner.
        EXPECT_EQ(GetAncestor(hWnd, GA_PARENT), GetDesktopWindow());
        RECT rc = {};
        GetWindowRect(hWnd, &rc);
        EXPECT_EQ(rc.right - rc.left, c.cx);
        EXPECT_EQ(rc.bottom - rc.top, c.cy);
        if (c.bCentre) {
            // In a work area from 0 to 1920 the middle is 960, so a window 300 wide has to start
            // at 810: 810 + 150 = 960. One pixel of difference is allowed for sizes that do not
            // halve evenly.
            EXPECT_NEAR(rc.left + c.cx / 2, (rcWork.left + rcWork.right) / 2, 1);
            EXPECT_NEAR(rc.top + c.cy / 2, (rcWork.top + rcWork.bottom) / 2, 1);
        } else {
            EXPECT_EQ(rc.left, c.x);
            EXPECT_EQ(rc.top, c.y);
        }
        // One window per dialog.
        EXPECT_EQ(m_dialog->Create(0, caption.Get(), c.dwStyle, 0, 0, 100, 100, extra),
                  HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
        // Drops the test's reference, and the window has to be gone by the time this returns: no
        // message is pumped before the next check.
        m_dialog.Reset();
        EXPECT_FALSE(IsWindow(hWnd)) << "the window outlived the object";
    }

    NewDialog();
    ScopedBstr caption(SysAllocString(L"x"));
    VARIANT extra;
    VariantInit(&extra);
    // A width of zero and the style of a child window are both refused. The second call also shows
    // that the first left nothing behind, since it gets E_INVALIDARG and not the error for a
    // window that exists.
    EXPECT_EQ(m_dialog->Create(0, caption.Get(), 0x80C80000, 0, 0, 0, 100, extra), E_INVALIDARG);
    EXPECT_EQ(m_dialog->Create(0, caption.Get(), WS_CHILD, 0, 0, 100, 100, extra), E_INVALIDARG);
    EXPECT_EQ(FindDialogWindow(), nullptr);
}

TEST_F(DialogComponentTest, NavigateNeedsTheWindowAndAResourceAddress)
{
    NewDialog();
    ScopedBstr page(Bstr(L"vxp://" + Widen(m_ravelpack) + L"::Ravelgate.html"));
    // The address is a good one and the window is what lacks: Navigate before Create is a call out
    // of order.
    EXPECT_EQ(m_dialog->Navigate(page.Get()), E_UNEXPECTED);

    ScopedBstr caption(SysAllocString(L"x"));
    VARIANT extra;
    VariantInit(&extra);
    // Created without flag 8, so the window starts hidden. The last check can then tell that none
    // of the refused addresses made it appear.
    ASSERT_EQ(m_dialog->Create(0, caption.Get(), 0x80C80000, 0, 0, 300, 200, extra), S_OK);
    const std::wstring refused[] = {
        L"http://127.0.0.1:1/",
        L"about:blank",
        L"vxp://" + Widen(m_ravelpack) + L"::missing.html",
    };
    for (const std::wstring &url : refused) {
        ScopedBstr bstrUrl(Bstr(url));
        EXPECT_TRUE(FAILED(m_dialog->Navigate(bstrUrl.Get()))) << "url " << (&url - refused);
    }
    EXPECT_FALSE(IsWindowVisible(FindDialogWindow())) << "shown without a page";
}

// Sends requests with no token, a wrong token, or the right token on a wrong path or method, and
// expects one and the same bare 404 for them. Then it loads the page and compares it with its
// source. The page comes last on purpose: that load shows that the refusals did not use up the
// token.
TEST_F(DialogComponentTest, OnlyTheHolderOfTheTokenIsServed)
{
    OpenDialog();
    // Thirty-two hexadecimal digits are 128 bits.
    EXPECT_EQ(m_token.size(), 32u);
    EXPECT_EQ(m_token.find_first_not_of("0123456789abcdef"), std::string::npos) << m_token;

    // What a person sees in the window meanwhile.
    wchar_t szHeadline[128] = {};
    // Control 102 is the headline and control 101 the "Open it again" button.
    GetDlgItemTextW(m_hWnd, 102, szHeadline, 128);
    EXPECT_STREQ(szHeadline, L"The alert is open in your browser.");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(m_hWnd, 101))) << "Open it again";

    std::string wrong = m_token;
    // Changes one digit and keeps the length and the alphabet: an 'a' becomes 'b', anything else
    // becomes 'a', so the result differs from the real token whatever that digit was.
    wrong[5] = wrong[5] == 'a' ? 'b' : 'a';
    // The rows with the right token matter as much as the others: the address without its last
    // slash, the token one character short or long, another file name, dots in the path, POST
    // instead of GET, or the whole address as the target must not open anything either.
    struct
    {
        const char *pszMethod;
        std::string target;
    } refused[] = {
        {"GET", "/"},
        {"GET", "/bridge.js"},
        {"GET", "/" + wrong + "/"},
        {"GET", "/" + wrong + "/bridge.js"},
        {"POST", "/" + wrong + "/property?name=EmailInformation"},
        {"POST", "/" + wrong + "/invoke?name=EmailInformation&method=GetProperty&arg=2002"},
        {"POST", "/" + wrong + "/event?code=1001"},
        {"GET", "/" + m_token},
        {"GET", "/" + m_token.substr(1) + "/"},
        {"GET", "/" + m_token + "x/"},
        {"GET", "/" + m_token + "/Ravelgate.html"},
        {"GET", "/" + m_token + "/.."},
        {"GET", "/" + m_token + "/./"},
        {"GET", "/" + m_token + "/bridge.js"},
        {"GET", "/" + m_token + "/invoke?name=EmailInformation&method=GetProperty&arg=2002"},
        {"POST", "/" + m_token + "/"},
        {"POST", "/" + m_token + "/event?code=1001"},
        {"PUT", "/" + m_token + "/event?code=1001"},
        {"GET", "http://127.0.0.1/" + m_token + "/"},
        {"GET", "/bridge/property"},
    };
    for (const auto &r : refused) {
        HttpReply reply = Exchange(m_nPort, r.pszMethod, r.target);
        EXPECT_EQ(reply.nStatus, 404) << r.pszMethod << " " << r.target;
        EXPECT_EQ(reply.sBody, "") << r.target;
        // With no body and no content type, the reply gives no hint whether the token, the path or
        // the method was wrong.
        EXPECT_EQ(reply.sHead.find("Content-Type"), std::string::npos) << r.target;
    }
    // Text that is not HTTP, and a request with a chunked body. Both get the same 404 as the rest.
    for (const char *pszRaw : {"HELLO\r\n\r\n", "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"}) {
        HttpReply reply = ExchangeRaw(m_nPort, pszRaw);
        EXPECT_EQ(reply.nStatus, 404) << pszRaw;
    }
    EXPECT_TRUE(m_info->arguments.empty()) << "a request without the token reached the e-mail's texts";
    EXPECT_TRUE(m_sink->events.empty()) << "a request without the token answered";

    // None of that spent the token: the page is served to its holder.
    HttpReply page = Exchange(m_nPort, "GET", Target(""));
    ASSERT_EQ(page.nStatus, 200) << page.sHead;
    EXPECT_NE(page.sHead.find("Content-Security-Policy: default-src 'none'"), std::string::npos) << page.sHead;
    // The page carries the session, so the browser must not keep a copy of it in its cache.
    EXPECT_NE(page.sHead.find("Cache-Control: no-store"), std::string::npos);
    EXPECT_EQ(page.sHead.find("Set-Cookie"), std::string::npos) << "the session is never a cookie";
    const std::string original = ReadBytes(ALERT_PAGE_SOURCE);
    const std::string session = SessionOfPage(page.sBody);
    ASSERT_EQ(session.size(), 32u);
    EXPECT_NE(session, m_token);
    // The start of the script that the server puts into the page. If the bridge's first characters
    // change, this text has to change with them.
    const std::string tagStart = "<script type=\"text/javascript\">(function () {";
    size_t nTag = page.sBody.find(tagStart);
    ASSERT_NE(nTag, std::string::npos) << "no bridge in the served page";
    // The 9 is the length of "</script>", so nTagEnd lies just behind the tag. Cutting out
    // everything from nTag up to there must give back the source file exactly.
    size_t nTagEnd = page.sBody.find("</script>", nTag) + 9;
    EXPECT_EQ(page.sBody.substr(0, nTag) + page.sBody.substr(nTagEnd), original)
        << "the page was changed beyond the bridge";
    EXPECT_EQ(page.sBody.find(session, nTagEnd), std::string::npos) << "the session outside the bridge";
    EXPECT_LT(nTag, page.sBody.find("<script", nTag + 1)) << "the bridge must load first";
}

TEST_F(DialogComponentTest, TheBridgeReadsThePropertiesOnTheDialogsThread)
{
    // Angle brackets, quotation marks and a letter outside ASCII, so the escaping in the JSON
    // reply has something to work on.
    m_info->texts[2002] = L"<b>\"Hi\"</b> caf\u00e9";
    m_info->texts[2003] = L"line one\r\nline two";
    m_info->texts[2004] = L""; // a null string
    OpenDialog();
    VARIANT plain;
    VariantInit(&plain);
    V_VT(&plain) = VT_BSTR;
    V_BSTR(&plain) = SysAllocString(L"hello");
    ScopedBstr plainName(SysAllocString(L"Plain"));
    ASSERT_EQ(m_dialog->SetProperty(plainName.Get(), plain), S_OK);
    VariantClear(&plain); // the component keeps its own copy
    VARIANT number;
    VariantInit(&number);
    V_VT(&number) = VT_I4;
    V_I4(&number) = 42;
    ScopedBstr numberName(SysAllocString(L"Number"));
    // A number, to show that the bridge hands a plain value to the page as text: 42 arrives as
    // "42".
    ASSERT_EQ(m_dialog->SetProperty(numberName.Get(), number), S_OK);

    LoadPage();
    const char *const Property = "/bridge/property";
    const char *const Invoke = "/bridge/invoke";
    // A 400 is for a body that cannot be used: no JSON, a name that is absent, empty or no string,
    // an arg that is absent, no number or too large for 32 bits. A 404 is for a well-formed
    // request that asks for something not there: an unknown property, an unknown method, a plain
    // value called as an object, or a number the object refuses.
    struct
    {
        const char *pszPath;
        std::string json;
        int nStatus;
        const char *pszBody;
    } cases[] = {
        {Property, "{\"name\":\"EmailInformation\"}", 200, "{\"object\":true}"},
        {Property, "{\"name\":\"Plain\"}", 200, "{\"value\":\"hello\"}"},
        {Property, "{\"name\":\"Number\"}", 200, "{\"value\":\"42\"}"},
        {Property, "{\"name\":\"Missing\"}", 404, ""},
        {Property, "{}", 400, ""},
        {Property, "{\"name\":\"\"}", 400, ""},
        {Property, "{\"name\":7}", 400, ""},
        {Property, "name=Plain", 400, ""},
        {Invoke, "{\"name\":\"EmailInformation\",\"method\":\"GetProperty\",\"arg\":2002}", 200,
         "{\"value\":\"\\u003cb\\u003e\\\"Hi\\\"\\u003c/b\\u003e caf\\u00e9\"}"},
        {Invoke, "{\"name\":\"EmailInformation\",\"method\":\"GetProperty\",\"arg\":2003}", 200,
         "{\"value\":\"line one\\u000d\\u000aline two\"}"},
        {Invoke, "{\"name\":\"EmailInformation\",\"method\":\"GetProperty\",\"arg\":2004}", 200, "{\"value\":\"\"}"},
        {Invoke, "{\"name\":\"EmailInformation\",\"method\":\"GetProperty\",\"arg\":2000}", 404,
         ""}, // the object refuses it
        {Invoke, "{\"name\":\"EmailInformation\",\"method\":\"SetProperty\",\"arg\":2002}", 404, ""},
        {Invoke, "{\"name\":\"Plain\",\"method\":\"GetProperty\",\"arg\":2002}", 404, ""},
        {Invoke, "{\"name\":\"EmailInformation\",\"method\":\"GetProperty\",\"arg\":\"2002\"}", 400, ""},
        {Invoke, "{\"name\":\"EmailInformation\",\"method\":\"GetProperty\",\"arg\":99999999999}", 400, ""},
        {Invoke, "{\"name\":\"EmailInformation\",\"method\":\"GetProperty\"}", 400, ""},
    };
    for (const auto &c : cases) {
        HttpReply reply = Call(c.pszPath, c.json);
        EXPECT_EQ(reply.nStatus, c.nStatus) << c.json;
        EXPECT_EQ(reply.sBody, c.pszBody) << c.json;
    }
    // Four calls got through: the three that were answered and 2000, which the object itself
    // refused. The unknown method, the string "2002" and 99999999999 were stopped before Invoke.
    EXPECT_EQ(m_info->arguments, (std::vector<LONG>{2002, 2003, 2004, 2000})) << "what reached the object";
    for (DWORD dwThread : m_info->threads)
        EXPECT_EQ(dwThread, GetCurrentThreadId()) << "the object was called off the dialog's thread";
    EXPECT_TRUE(m_sink->events.empty());
}

// Opens a dialog per code, answers through the bridge and follows the answer to the sink. A second
// answer has to fail at the connection, not with a status, because the port is closed by then.
TEST_F(DialogComponentTest, TheAnswerReachesTheSinkOnceAndThePortCloses)
{
    struct
    {
        // The code as it stands in the JSON. The sink gets it as a DWORD, so -7 arrives as
        // 4294967289.
        const char *pszCode;
        DWORD dwCode;
    } cases[] = {{"1001", 1001}, {"1003", 1003}, {"-7", static_cast<DWORD>(-7)}};
    for (const auto &c : cases) {
        // The sink is shared by the dialogs of this loop, so the events of the previous round have
        // to go before the count of one means anything.
        m_sink->events.clear();
        OpenDialog();
        LoadPage();
        HttpReply answer = Call("/bridge/event", std::string("{\"code\":") + c.pszCode + "}");
        EXPECT_EQ(answer.nStatus, 204) << c.pszCode;
        // Fatal, because the next line reads the first element.
        ASSERT_EQ(m_sink->events.size(), 1u) << c.pszCode;
        const RecordingSink::Event &event = m_sink->events[0];
        EXPECT_EQ(event.adwArgs[6], c.dwCode) << "the seventh argument is the answer";
        for (int i : {0, 1, 2, 3, 4, 5, 7})
            EXPECT_EQ(event.adwArgs[i], 0u) << "argument " << i + 1;
        EXPECT_EQ(event.dwThread, GetCurrentThreadId()) << "the sink was called off the dialog's thread";

        // The port may close a little after the reply, so the test pumps messages until it refuses
        // connections, for five seconds at most.
        EXPECT_TRUE(PumpUntil([&] { return !PortAccepts(m_nPort); }, 5000)) << "the port stayed open";
        HttpReply second = Call("/bridge/event", "{\"code\":1002}");
        EXPECT_FALSE(second.bConnected);
        EXPECT_EQ(m_sink->events.size(), 1u) << "a second answer was taken";
        wchar_t szHeadline[128] = {};
        GetDlgItemTextW(m_hWnd, 102, szHeadline, 128);
        EXPECT_STREQ(szHeadline, L"Your answer has been given.");
        // Released before the next round; otherwise FindDialogWindow could pick up this window
        // instead of the new one.
        m_dialog.Reset();
    }
}

TEST_F(DialogComponentTest, AnswersRacingOnTwoConnectionsGiveOneEvent)
{
    OpenDialog();
    LoadPage();
    const std::string body = "{\"code\":1001}";
    // Written out by hand because the threads send it over bare sockets. It is complete, with
    // host, content type, session and length, so neither of the two can be refused for its form.
    const std::string request = "POST /bridge/event HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_nPort) +
                                "\r\nContent-Type: application/json\r\nX-Ravelgate-Session: " + m_session +
                                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // Sized once, before the threads start. They keep pointers to the elements, and a vector that
    // grew would move those away.
    std::vector<HttpReply> replies(2);
    std::vector<std::thread> senders;
    volatile LONG nDone = 0;
    for (HttpReply &reply : replies)
        senders.emplace_back([&, pReply = &reply] {
            // Each on its own connection, both queued before the dialog's
            // thread serves either.
            *pReply = HttpReply();
            SOCKET s = Connect(m_nPort);
            if (s != INVALID_SOCKET) {
                pReply->bConnected = true;
                // The whole request goes out at once, and then the thread reads until the server
                // closes the connection.
                send(s, request.data(), static_cast<int>(request.size()), 0);
                char buffer[512];
                int n;
                std::string text;
                while ((n = recv(s, buffer, sizeof(buffer), 0)) > 0)
                    text.append(buffer, static_cast<size_t>(n));
                // Twelve characters are as much as "HTTP/1.1 204": the status starts at offset 9
                // and has three digits. Anything shorter leaves the status at its starting value.
                if (text.size() >= 12)
                    pReply->nStatus = std::atoi(text.substr(9, 3).c_str());
            }
            closesocket(s);
            InterlockedIncrement(&nDone);
        });
    Sleep(300); // the dialog's thread serves nothing meanwhile
    // Pumps messages instead of joining at once. The answers are taken on this thread, so a join
    // here would wait for senders that are themselves waiting for this thread.
    EXPECT_TRUE(PumpUntil([&] { return nDone == 2; }, 20000));
    for (std::thread &t : senders)
        t.join();
    EXPECT_EQ(m_sink->events.size(), 1u);
    int nAccepted = 0;
    for (const HttpReply &reply : replies) {
        // One sender gets the 204. The other gets 409 if its request was still answered, or no
        // status at all if its connection was closed first.
        if (reply.nStatus == 204)
            ++nAccepted;
        else
            EXPECT_TRUE(reply.nStatus == 409 || reply.nStatus == 0) << reply.nStatus;
    }
    EXPECT_EQ(nAccepted, 1);
}

TEST_F(DialogComponentTest, ClosingTheWindowReportsNoAnswerAndClosesThePort)
{
    OpenDialog();
    // SendMessageW returns after the window has handled the message, so the event, the window and
    // the port can be checked at once without pumping.
    SendMessageW(m_hWnd, WM_CLOSE, 0, 0);
    ASSERT_EQ(m_sink->events.size(), 1u);
    EXPECT_EQ(m_sink->events[0].adwArgs[6], static_cast<DWORD>(AlertNoAnswer));
    EXPECT_FALSE(IsWindow(m_hWnd));
    EXPECT_FALSE(PortAccepts(m_nPort));
    // The end was already reported when the window closed, so the release must stay silent.
    m_dialog.Reset();
    EXPECT_EQ(m_sink->events.size(), 1u) << "the release reported a second end";
}

TEST_F(DialogComponentTest, ReleasingTheDialogTakesTheWindowPortAndReferences)
{
    OpenDialog();
    ASSERT_TRUE(PortAccepts(m_nPort));
    // Above 1 while the dialog holds its own reference. Without this check, the count of 1 after
    // the release would prove nothing.
    EXPECT_GT(m_sink->References(), 1);
    EXPECT_GT(m_info->References(), 1);
    // The release alone has to clear everything away: no message is pumped between here and the
    // checks.
    m_dialog.Reset();
    EXPECT_FALSE(IsWindow(m_hWnd));
    EXPECT_FALSE(PortAccepts(m_nPort));
    EXPECT_EQ(m_sink->References(), 1) << "the sink was not released";
    EXPECT_EQ(m_info->References(), 1) << "the property was not released";
    EXPECT_TRUE(m_sink->events.empty()) << "releasing is no answer";
}

// Follows the launch file from its creation to its end: who may read it, that it goes after the
// page has loaded, and that it goes with the dialog when the page was not loaded.
TEST_F(DialogComponentTest, TheLaunchFileIsTheUsersAloneAndGoesOnceThePageLoads)
{
    OpenDialog();
    // The report gives the path in the browser's notation, and WindowsPathOf turns it into one
    // that the Win32 calls accept.
    const std::string file = WindowsPathOf(m_launch["file"]);
    ASSERT_NE(GetFileAttributesA(file.c_str()), INVALID_FILE_ATTRIBUTES) << file;
    EXPECT_NE(m_launch["given"].find(m_launch["file"]), std::string::npos) << "the browser got the file";
    // Other processes may be able to read a command line, so the file's path may stand there but
    // the token may not.
    EXPECT_EQ(m_launch["given"].find(m_token), std::string::npos) << "the browser got the token";
    // In the user's own temporary folder.
    char szTemp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, szTemp);
    const std::string name = file.substr(file.find_last_of('\\') + 1);
    // The 15 is the length of "RavelgateAlert-"; what follows it differs from launch to launch.
    EXPECT_EQ(name.compare(0, 15, "RavelgateAlert-"), 0) << name;
    // GetTempPathA ends its result with a backslash, so the name can be added directly. Asking
    // whether the file exists there avoids comparing two spellings of the same folder.
    EXPECT_NE(GetFileAttributesA((std::string(szTemp) + name).c_str()), INVALID_FILE_ATTRIBUTES)
        << name << " not in " << szTemp;

    // Its access list: the user, and nobody else, not even by inheritance.
    ScopedLocalMemory descriptor;
    // Points into the memory that descriptor owns. It is not freed by itself and must not be used
    // after descriptor.Reset().
    PACL pAcl = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoA(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &pAcl,
                                    nullptr, descriptor.Receive()),
              static_cast<DWORD>(ERROR_SUCCESS));
    // No list and an empty list are opposites: a null list lets everybody in, an empty one nobody.
    ASSERT_NE(pAcl, nullptr) << "no access list means everyone";
    ScopedHandle token;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive()));
    BYTE abUser[256] = {};
    DWORD cbUser = 0;
    ASSERT_TRUE(GetTokenInformation(token.Get(), TokenUser, abUser, sizeof(abUser), &cbUser));
    // The SID lies in abUser as well, behind the structure that points to it, so the buffer has to
    // live as long as pUser is used.
    PSID pUser = reinterpret_cast<TOKEN_USER *>(abUser)->User.Sid;
    // Wine reads the access list back from the Unix mode, with the system's
    // own account beside the user's; anyone else would be a leak.
    BYTE abSystem[SECURITY_MAX_SID_SIZE] = {};
    // Size of the buffer on the way in, length of the SID on the way out.
    DWORD cbSystem = sizeof(abSystem);
    ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, abSystem, &cbSystem));
    bool bUser = false;
    for (WORD i = 0; i < pAcl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE *pAce = nullptr;
        ASSERT_TRUE(GetAce(pAcl, i, reinterpret_cast<void **>(&pAce)));
        PSID pSid = reinterpret_cast<PSID>(&pAce->SidStart);
        // Just the entries that allow something are of interest. The type can be read through this
        // pointer whatever the entry is, because all kinds of entry begin with the same header.
        if (pAce->Header.AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        bUser = bUser || EqualSid(pSid, pUser);
        char *pszSid = nullptr;
        ConvertSidToStringSidA(pSid, &pszSid);
        EXPECT_TRUE(EqualSid(pSid, pUser) || EqualSid(pSid, abSystem)) << "allowed to " << (pszSid ? pszSid : "?");
        // ConvertSidToStringSidA allocates the text with LocalAlloc, so it goes back through
        // LocalFree, which also accepts null.
        LocalFree(pszSid);
    }
    EXPECT_TRUE(bUser) << "the user may not read the file";
    descriptor.Reset();
    // What Wine made of it: no access for other accounts.
    ASSERT_FALSE(m_launch["file.mode"].empty());
    // The mode is read as octal, and 07 keeps the bits for other accounts: 0600 & 07 is 0, while
    // 0644 & 07 would be 4 and fail.
    EXPECT_EQ(std::stoi(m_launch["file.mode"], nullptr, 8) & 07, 0) << "mode " << m_launch["file.mode"];

    // Once the page has loaded nobody needs the address again.
    LoadPage();
    // The load is reported to the dialog's thread by a posted message, so the file goes once that
    // message is taken. Hence the pumping.
    EXPECT_TRUE(PumpUntil([&] { return GetFileAttributesA(file.c_str()) == INVALID_FILE_ATTRIBUTES; }, 5000))
        << "the file outlived the page's load";

    // A dialog whose page never loads takes its file away when it ends.
    m_dialog.Reset();
    OpenDialog();
    const std::string unused = WindowsPathOf(m_launch["file"]);
    ASSERT_NE(GetFileAttributesA(unused.c_str()), INVALID_FILE_ATTRIBUTES);
    m_dialog.Reset();
    // Checked without pumping: the file must be gone when the release returns.
    EXPECT_EQ(GetFileAttributesA(unused.c_str()), INVALID_FILE_ATTRIBUTES) << "left behind by the released dialog";
}

// Sends requests that a foreign page, a form or another program could make, and expects neither an
// answer nor a text to get through. At the end the page's own request still works, which shows
// that the refusals did not lock the bridge.
TEST_F(DialogComponentTest, RequestsThatAreNotThePagesOwnChangeNothing)
{
    OpenDialog();
    const std::string port = std::to_string(m_nPort);
    const std::string host = "Host: 127.0.0.1:" + port + "\r\n";
    // The page's address read under another host name (rebinding): refused,
    // and the token is not spent by it.
    const std::string otherHosts[] = {"evil.test:" + port, "localhost:" + port, "127.0.0.1", "127.0.0.1:1"};
    // The Host header has to be the address with its port, exactly. Even "localhost" with the
    // right port is refused, and so is the right address without a port.
    for (const std::string &other : otherHosts) {
        HttpReply reply =
            ExchangeRaw(m_nPort, "GET " + Target("") + " HTTP/1.1\r\nHost: " + other + "\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(reply.nStatus, 403) << other;
        EXPECT_EQ(reply.sBody.find("session"), std::string::npos) << other;
    }
    EXPECT_EQ(ExchangeRaw(m_nPort, "GET " + Target("") + " HTTP/1.1\r\nConnection: close\r\n\r\n").nStatus, 403)
        << "no Host at all";
    // Loads with the same token as the refused requests above, so its success shows that they did
    // not use it up.
    LoadPage();

    const std::string json = "application/json";
    const std::string answer = "{\"code\":1003}";
    // Builds a request with the right length for its body. The headers argument has to consist of
    // whole lines that each end in CR LF, or they would run into Content-Length.
    auto post = [&](const std::string &path, const std::string &headers, const std::string &body) {
        return "POST " + path + " HTTP/1.1\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    };
    const std::string session = "X-Ravelgate-Session: " + m_session + "\r\n";
    const std::string typed = "Content-Type: application/json\r\n";
    // The rows start from the request that would be accepted and spoil some part of it. Host,
    // origin, session and content type give 403, an unknown path or method 404. The code in the
    // query gives 400: the request gets past those checks, but its body is empty.
    struct
    {
        const char *pszCase;
        std::string request;
        int nStatus;
    } cases[] = {
        {"another host name", post("/bridge/event", "Host: evil.test:" + port + "\r\n" + session + typed, answer), 403},
        {"the host without the port", post("/bridge/event", "Host: 127.0.0.1\r\n" + session + typed, answer), 403},
        {"no host", post("/bridge/event", session + typed, answer), 403},
        {"another origin",
         post("/bridge/event", host + "Origin: http://evil.test:" + port + "\r\n" + session + typed, answer), 403},
        {"another port's origin",
         post("/bridge/event", host + "Origin: http://127.0.0.1:1\r\n" + session + typed, answer), 403},
        {"a sandboxed origin", post("/bridge/event", host + "Origin: null\r\n" + session + typed, answer), 403},
        {"no session", post("/bridge/event", host + typed, answer), 403},
        {"a wrong session",
         post("/bridge/event", host + "X-Ravelgate-Session: " + std::string(32, '0') + "\r\n" + typed, answer), 403},
        {"the launch token as session",
         post("/bridge/event", host + "X-Ravelgate-Session: " + m_token + "\r\n" + typed, answer), 403},
        {"a form",
         post("/bridge/event", host + session + "Content-Type: application/x-www-form-urlencoded\r\n", "code=1003"),
         403},
        {"plain text", post("/bridge/event", host + session + "Content-Type: text/plain\r\n", answer), 403},
        {"no content type", post("/bridge/event", host + session, answer), 403},
        {"the old address form", post(Target("event?code=1003"), host + session + typed, ""), 404},
        {"the code in the query", post("/bridge/event?code=1003", host + session + typed, ""), 400},
        {"a GET", "GET /bridge/event?code=1003 HTTP/1.1\r\n" + host + session + "\r\n", 404},
        {"a preflight",
         "OPTIONS /bridge/event HTTP/1.1\r\n" + host +
             "Origin: http://127.0.0.1:1\r\n"
             "Access-Control-Request-Method: POST\r\n\r\n",
         403},
        {"a preflight of the page's own origin",
         "OPTIONS /bridge/event HTTP/1.1\r\n" + host + "Origin: http://127.0.0.1:" + port +
             "\r\nAccess-Control-Request-Method: POST\r\n\r\n",
         404},
        {"a property read from another origin",
         post("/bridge/invoke", host + "Origin: http://127.0.0.1:1\r\n" + session + typed,
              "{\"name\":\"EmailInformation\",\"method\":\"GetProperty\",\"arg\":2002}"),
         403},
        {"a property read without the session",
         post("/bridge/invoke", host + typed,
              "{\"name\":\"EmailInformation\",\"method\":\"GetProperty\",\"arg\":2002}"),
         403},
    };
    for (const auto &c : cases) {
        HttpReply reply = ExchangeRaw(m_nPort, c.request);
        EXPECT_EQ(reply.nStatus, c.nStatus) << c.pszCase;
        // Without such a header a browser does not let a page of another origin read the reply.
        // After a preflight it does not send the real request either.
        EXPECT_EQ(reply.sHead.find("Access-Control-Allow"), std::string::npos) << c.pszCase;
    }
    EXPECT_TRUE(m_sink->events.empty()) << "a request that was not the page's answered";
    EXPECT_TRUE(m_info->arguments.empty()) << "a request that was not the page's read the texts";

    // The page itself still answers, from its own origin.
    HttpReply own =
        CallBridge(m_nPort, "/bridge/event", m_session, "{\"code\":1001}", "Origin: http://127.0.0.1:" + port + "\r\n");
    // The same kind of request as in the table, with the page's own origin, is accepted.
    EXPECT_EQ(own.nStatus, 204);
    ASSERT_EQ(m_sink->events.size(), 1u);
    EXPECT_EQ(m_sink->events[0].adwArgs[6], 1001u);
}

TEST_F(DialogComponentTest, ASecondLoadLocksTheBridgeAndTheWindowAsks)
{
    m_info->texts[2002] = L"subject";
    OpenDialog();
    LoadPage();
    // Control 105 is the first of the window's own three answers and stands for all of them while
    // waiting.
    HWND hStop = GetDlgItem(m_hWnd, 105);
    ASSERT_NE(hStop, nullptr);
    EXPECT_FALSE(IsWindowVisible(hStop)) << "the window answers only when the page cannot";

    HttpReply again = Exchange(m_nPort, "GET", Target(""));
    // The refused second load still gets a body, a page that tells the person what happened, but
    // it must hold no session.
    EXPECT_EQ(again.nStatus, 403);
    EXPECT_NE(again.sBody.find("opened before"), std::string::npos) << again.sBody;
    EXPECT_EQ(SessionOfPage(again.sBody), "") << "a second session was handed out";
    // From now on the bridge takes nothing, not even from the first page.
    for (const char *pszPath : {"/bridge/event", "/bridge/property"}) {
        // Sent with the first page's session, which was good until the second load.
        HttpReply reply = Call(pszPath, strcmp(pszPath, "/bridge/event") == 0 ? "{\"code\":1003}"
                                                                              : "{\"name\":\"EmailInformation\"}");
        EXPECT_EQ(reply.nStatus, 403) << pszPath;
    }
    EXPECT_TRUE(m_sink->events.empty());

    // The window says what happened and asks, with the page's three answers.
    ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(hStop) != FALSE; }, 5000)) << "the window did not ask";
    wchar_t szHeadline[128] = {};
    GetDlgItemTextW(m_hWnd, 102, szHeadline, 128);
    EXPECT_STREQ(szHeadline, L"The alert page was opened a second time.");
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(m_hWnd, 101))) << "Open it again would hand out a new page";
    const struct
    {
        int nId;
        const wchar_t *pszText;
    } answers[] = {{105, L"Stop this e-mail"}, {106, L"Let it go this time"}, {107, L"I sent it: allow"}};
    for (const auto &a : answers) {
        wchar_t szText[64] = {};
        GetDlgItemTextW(m_hWnd, a.nId, szText, 64);
        EXPECT_STREQ(szText, a.pszText);
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(m_hWnd, a.nId)));
    }

    // The person's click in the window is the answer, once.
    SendMessageW(GetDlgItem(m_hWnd, 106), BM_CLICK, 0, 0);
    ASSERT_EQ(m_sink->events.size(), 1u);
    EXPECT_EQ(m_sink->events[0].adwArgs[6], 1002u);
    SendMessageW(GetDlgItem(m_hWnd, 107), BM_CLICK, 0, 0);
    EXPECT_EQ(m_sink->events.size(), 1u) << "a second answer was taken";
    EXPECT_TRUE(PumpUntil([&] { return !PortAccepts(m_nPort); }, 5000)) << "the port stayed open";
}

// When the page cannot answer, the window asks with the page's three
// answers: a browser that never loads the page (the recorder only notes
// the file) after the wait, one that cannot be started at once. A page
// that loads late may still answer; the first answer from either counts.
TEST_F(DialogComponentTest, WithoutAPageThatCanAnswerTheWindowAsks)
{
    // Taken from the component's own waiting time, with ten seconds on top for a slow machine, so
    // it follows when that constant changes.
    const DWORD dwAskedWithin = raveldialog::kPageLoadWaitMs + 10000;
    struct
    {
        const char *pszCase;
        bool bNoBrowser; // the browser's command names no program
        bool bLatePage;  // the page loads after the window asked, and answers
        int nClicked;    // the window's button clicked
        // In the row "loaded late" it is the page's answer, sent first with code 1001, and not
        // that of button 107, which is clicked afterwards.
        DWORD dwAnswer;  // what the sink must hear, once
        const wchar_t *pszHeadline;
        const char *pszScreenshot;
    } cases[] = {
        {"never loaded", false, false, 105, AlertStop, L"The alert did not open in your browser.",
         "dialog-asks-page-not-loaded"},
        {"loaded late", false, true, 107, AlertStop, L"The alert did not open in your browser.", nullptr},
        {"no browser", true, false, 107, AlertAllow, L"No browser could be started to show the alert.",
         "dialog-asks-no-browser"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pszCase);
        m_sink->events.clear();
        HWND hStop = nullptr;
        if (c.bNoBrowser) {
            // Has to stay in place until Navigate is through, since that is the call that tries to
            // start the browser.
            HttpHandlerOverride handler(kMissingBrowserCommand);
            ASSERT_TRUE(handler.IsSet());
            ASSERT_TRUE(WritePlan({{"mode", "record"}}));
            // The steps of OpenDialog are repeated here because that method waits for a browser's
            // report, and in this case no browser comes to write one.
            NewDialog();
            DWORD dwCookie = 0;
            ASSERT_EQ(m_dialog->SetEventSink(m_sink.Get(), &dwCookie), S_OK);
            ScopedBstr caption(SysAllocString(L"Ravelgate alert"));
            VARIANT extra;
            VariantInit(&extra);
            ASSERT_EQ(m_dialog->Create(8, caption.Get(), 0x80C80000, 0, 0, 460, 400, extra), S_OK);
            m_hWnd = FindDialogWindow();
            ASSERT_NE(m_hWnd, nullptr);
            ScopedBstr url(Bstr(L"vxp://" + Widen(m_ravelpack) + L"::Ravelgate.html"));
            EXPECT_EQ(m_dialog->Navigate(url.Get()), S_OK) << "the dialog gave up instead of asking";
            hStop = GetDlgItem(m_hWnd, 105);
            EXPECT_TRUE(IsWindowVisible(hStop)) << "no browser: the window asks at once";
        } else {
            OpenDialog();
            if (HasFatalFailure())
                return;
            hStop = GetDlgItem(m_hWnd, 105);
            EXPECT_FALSE(IsWindowVisible(hStop)) << "the window asked before the browser had its time";
            // The wait runs out on the dialog's thread, so messages have to be pumped for the
            // window to get round to asking.
            ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(hStop) != FALSE; }, dwAskedWithin))
                << "the window never asked";
        }
        wchar_t szHeadline[128] = {};
        GetDlgItemTextW(m_hWnd, 102, szHeadline, 128);
        EXPECT_STREQ(szHeadline, c.pszHeadline);
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(m_hWnd, 101))) << "Open it again is no answer";
        for (int nId : {105, 106, 107}) {
            EXPECT_TRUE(IsWindowVisible(GetDlgItem(m_hWnd, nId))) << nId;
            EXPECT_TRUE(IsWindowEnabled(GetDlgItem(m_hWnd, nId))) << nId;
        }
        if (c.pszScreenshot) {
            PumpFor(300); // painted
            EXPECT_NE(SaveWindowScreenshot(m_hWnd, c.pszScreenshot), "");
        }
        if (c.bLatePage) {
            LoadPage();
            EXPECT_EQ(Call("/bridge/event", "{\"code\":1001}").nStatus, 204) << "the late page could not answer";
            // The page's answer takes the offer away from the window: its buttons are disabled
            // before one of them is clicked below.
            EXPECT_FALSE(IsWindowEnabled(GetDlgItem(m_hWnd, 105))) << "the window still offers its answers";
        }
        // In the late-page row this is a second answer, and the count of one that follows shows
        // that it was ignored.
        SendMessageW(GetDlgItem(m_hWnd, c.nClicked), BM_CLICK, 0, 0);
        ASSERT_EQ(m_sink->events.size(), 1u);
        EXPECT_EQ(m_sink->events[0].adwArgs[6], c.dwAnswer);
        // Without a browser no address was read, so m_nPort still belongs to an earlier dialog and
        // says nothing about this one.
        if (!c.bNoBrowser) {
            EXPECT_TRUE(PumpUntil([&] { return !PortAccepts(m_nPort); }, 5000)) << "the port stayed open";
        }
        m_dialog.Reset();
    }
}

TEST_F(DialogComponentTest, IdleFloodsAndSlowClientsDoNotKeepThePageAway)
{
    OpenDialog();
    // 64 idle connections that come back whenever they are dropped, one that
    // sends a byte a second, and more idle ones than the server has slots.
    volatile LONG bStop = 0;
    // Counts the idle connections that the four threads found closed by the server, summed over
    // all of them.
    volatile LONG nDrops = 0;
    // Milliseconds until the server closed the slow connection; -1 means that it has not done so.
    volatile LONG nSlowClosedAfter = -1;
    // Between here and the joins nothing may return early, so the checks in between are EXPECT and
    // not ASSERT. Destroying a std::thread that has not been joined ends the whole process.
    std::vector<std::thread> attackers;
    // Four threads with 16 connections each make the 64.
    for (int i = 0; i < 4; ++i) {
        attackers.emplace_back([&] {
            std::vector<SOCKET> sockets;
            DWORD tStart = GetTickCount();
            // The time limit lets the thread end by itself even if bStop is not set for a long
            // while.
            while (!bStop && GetTickCount() - tStart < 60000) {
                while (sockets.size() < 16) {
                    SOCKET s = Connect(m_nPort);
                    if (s == INVALID_SOCKET)
                        break;
                    sockets.push_back(s);
                }
                // Any socket the server closed is opened again.
                for (size_t k = 0; k < sockets.size();) {
                    fd_set readable;
                    FD_ZERO(&readable);
                    FD_SET(sockets[k], &readable);
                    timeval now = {0, 0};
                    char c;
                    // With a timeout of zero, select just asks. A socket that is readable but
                    // gives no byte has been closed from the other side.
                    if (select(0, &readable, nullptr, nullptr, &now) == 1 && recv(sockets[k], &c, 1, 0) <= 0) {
                        closesocket(sockets[k]);
                        // The next socket moves into place k, so k is advanced in the other branch
                        // alone.
                        sockets.erase(sockets.begin() + static_cast<std::ptrdiff_t>(k));
                        InterlockedIncrement(&nDrops);
                    } else {
                        ++k;
                    }
                }
                Sleep(20);
            }
            for (SOCKET s : sockets)
                closesocket(s);
        });
    }
    attackers.emplace_back([&] {
        SOCKET s = Connect(m_nPort);
        if (s != INVALID_SOCKET) {
            const std::string text = "GET " + Target("") + " HTTP/1.1\r\n";
            DWORD tStart = GetTickCount();
            // The line has 49 characters with a 32-digit token, so at a byte a second it would
            // take 49 seconds; the 20-second limit ends it sooner. It also lacks the empty line
            // that ends a request, so it cannot load the page in the test's stead.
            for (size_t k = 0; k < text.size() && !bStop && GetTickCount() - tStart < 20000; ++k) {
                if (send(s, &text[k], 1, 0) != 1) {
                    InterlockedExchange(&nSlowClosedAfter, static_cast<LONG>(GetTickCount() - tStart));
                    break;
                }
                // A closed connection shows when the next byte fails or a read ends.
                fd_set readable;
                FD_ZERO(&readable);
                FD_SET(s, &readable);
                // The wait for a closed connection is also what spaces the bytes a second apart.
                timeval second = {1, 0};
                char c;
                if (select(0, &readable, nullptr, nullptr, &second) == 1 && recv(s, &c, 1, 0) <= 0) {
                    InterlockedExchange(&nSlowClosedAfter, static_cast<LONG>(GetTickCount() - tStart));
                    break;
                }
            }
        }
        if (s != INVALID_SOCKET)
            closesocket(s);
    });
    std::vector<SOCKET> idle;
    for (size_t i = 0; i < 200; ++i) { // more than the server's slots
        SOCKET s = Connect(m_nPort);
        if (s != INVALID_SOCKET)
            idle.push_back(s);
    }
    // Gives the connections time to pile up before the page is asked for.
    PumpFor(300);

    // Meanwhile the page loads and answers as usual.
    LoadPage();
    m_info->texts[2002] = L"subject";
    HttpReply subject =
        Call("/bridge/invoke", "{\"name\":\"EmailInformation\",\"method\":\"GetProperty\",\"arg\":2002}");
    EXPECT_EQ(subject.nStatus, 200);
    // The result is not looked at, because the checks at the end judge the counters. It comes
    // before the answer on purpose: the answer closes the port, and the drops should come from the
    // server's handling of idle and slow connections, not from its closing.
    PumpUntil([&] { return nSlowClosedAfter >= 0 && nDrops >= 64; }, 10000);
    HttpReply answer = Call("/bridge/event", "{\"code\":1001}");
    EXPECT_EQ(answer.nStatus, 204);
    // Has to come before the joins, or these would wait for the threads' own time limits.
    InterlockedExchange(&bStop, 1);
    for (std::thread &t : attackers)
        t.join();
    for (SOCKET s : idle)
        closesocket(s);
    ASSERT_EQ(m_sink->events.size(), 1u);
    EXPECT_EQ(m_sink->events[0].adwArgs[6], 1001u);
    // As many drops as there were connections held by the four threads together.
    EXPECT_GE(nDrops, 64) << "idle connections were not dropped";
    EXPECT_GE(nSlowClosedAfter, 0) << "the slow client kept its connection";
    EXPECT_LT(nSlowClosedAfter, 5000) << "the slow client kept its connection for " << nSlowClosedAfter << " ms";
}

// Has a driven browser show two awkward subjects, answer with "stop" and report what the page
// displayed and where. Each row opens the dialog once with the recorder and then again with the
// driver.
TEST_F(DialogComponentTest, ReorderingAndLongTextsNeitherLieNorPushTheAnswersAway)
{
    struct
    {
        const char *pszCase;
        std::wstring subject;
        // A control character that reverses the reading order has to appear as visible text,
        // [U+202E], so that "fdp.exe" is not read backwards as another file type.
        std::wstring shownStart; // what the subject shows first
        const char *pszScreenshot;
    } cases[] = {
        {"right-to-left override", L"Invoice \u202Efdp.exe", L"Invoice [U+202E]fdp.exe", "page-override.png"},
        {"4,000 characters", std::wstring(L"Re: ") + std::wstring(3996, L'W'), L"Re: WWWW", "page-long.png"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pszCase);
        m_sink->events.clear();
        m_info->texts[2002] = c.subject;
        m_info->texts[2001] = L"one@example.org;two@example.org";
        m_info->texts[2003] = L"Body \u202Eeulav";
        m_info->texts[2004] = L"Too many recipients";
        OpenDialog();
        // Must come after OpenDialog, which writes a plan of its own, and before the click that
        // starts the second browser.
        ASSERT_TRUE(WritePlan({{"mode", "drive"}, {"answer", "stop"}, {"screenshot", c.pszScreenshot}}));
        // Open it again, for the driver that answers this time.
        SendMessageW(GetDlgItem(m_hWnd, 101), BM_CLICK, 0, 0);
        DriverReport report;
        ASSERT_TRUE(WaitForReport(60000, true, &report)) << DriverLog();
        ASSERT_EQ(report.count("error"), 0u) << report["error"];
        std::wstring shown = FromUtf8(report["text.subject"]);
        EXPECT_EQ(shown.compare(0, c.shownStart.size(), c.shownStart), 0) << report["text.subject"].substr(0, 80);
        // The characters that embed, override or isolate a direction, and the two direction marks.
        // None of them may be left in the displayed text.
        EXPECT_EQ(shown.find_first_of(L"\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069\u200E\u200F"),
                  std::wstring::npos)
            << "a reordering character was left to act";
        EXPECT_EQ(FromUtf8(report["text.body"]), L"Body [U+202E]eulav");
        EXPECT_EQ(report["event.status"], "204");
        ASSERT_EQ(m_sink->events.size(), 1u);
        EXPECT_EQ(m_sink->events[0].adwArgs[6], 1001u);

        // Everything that matters is in the 453 x 365 view, without scrolling the page.
        const std::string &layout = report["layout"];
        // Reads the number behind the first "key": in the layout text. The 3 stands for the two
        // quotation marks and the colon, so "width": is 5 + 3 = 8 characters long. An absent key
        // gives -1, which no expected size equals.
        auto number = [&](const std::string &key) {
            size_t nAt = layout.find("\"" + key + "\":");
            return nAt == std::string::npos ? -1.0 : std::atof(layout.c_str() + nAt + key.size() + 3);
        };
        ASSERT_FALSE(layout.empty());
        EXPECT_EQ(number("width"), 453);
        EXPECT_EQ(number("height"), 365);
        EXPECT_NE(layout.find("\"pageScrolls\":false"), std::string::npos) << layout;
        for (const char *pszId : {"reason", "subject", "recipients", "stop", "letgo", "allow"}) {
            // The element's own box starts at this point, and "bottom" and "top" are searched from
            // here on. The 9 and the 6 are the lengths of "bottom": and "top": with their
            // quotation marks and colon.
            size_t nBox = layout.find(std::string("\"") + pszId + "\":{");
            ASSERT_NE(nBox, std::string::npos) << pszId;
            size_t nBottom = layout.find("\"bottom\":", nBox);
            double bottom = std::atof(layout.c_str() + nBottom + 9);
            size_t nTop = layout.find("\"top\":", nBox);
            double top = std::atof(layout.c_str() + nTop + 6);
            EXPECT_GE(top, 0) << pszId;
            EXPECT_LE(bottom, 365) << pszId << " is out of sight: " << layout;
        }
        // The 4,000 characters cannot all be in sight, so they have to scroll inside their own box
        // while the page itself stays still.
        if (c.subject.size() > 100) {
            EXPECT_NE(layout.find("\"subjectScrolls\":true"), std::string::npos) << "the whole subject is in a box";
        }
        EXPECT_NE(GetFileAttributesA((DriverFolder() + c.pszScreenshot).c_str()), INVALID_FILE_ATTRIBUTES);
        m_dialog.Reset();
    }
}

TEST_F(DialogComponentTest, OpenItAgainSendsTheBrowserToANewAddress)
{
    OpenDialog();
    // Written again so that the first browser's report is gone; otherwise the wait below could
    // take the old report for the new one.
    ASSERT_TRUE(WritePlan({{"mode", "record"}}));
    SendMessageW(GetDlgItem(m_hWnd, 101), BM_CLICK, 0, 0);
    DriverReport report;
    ASSERT_TRUE(WaitForReport(30000, true, &report)) << DriverLog();
    USHORT nPort = 0;
    std::string token;
    // Read into local variables, because m_nPort and m_token still have to name the first launch
    // for the comparisons below.
    ASSERT_TRUE(SplitDialogUrl(report["url"], &nPort, &token)) << report["url"];
    EXPECT_EQ(nPort, m_nPort) << "the same server";
    EXPECT_NE(token, m_token) << "a new launch token";
    EXPECT_NE(report["file"], m_launch["file"]) << "a new file";
    EXPECT_EQ(GetFileAttributesA(WindowsPathOf(m_launch["file"]).c_str()), INVALID_FILE_ATTRIBUTES)
        << "the first file outlived its address";
    // The address never loaded is dead; the new one opens the page.
    EXPECT_EQ(Exchange(m_nPort, "GET", Target("")).nStatus, 404);
    // The server is the same, so it is the new token alone that makes the difference between this
    // reply and the 404 before it.
    EXPECT_EQ(Exchange(m_nPort, "GET", "/" + token + "/").nStatus, 200);
    EXPECT_TRUE(m_sink->events.empty());
}

// The page's load is reported to the dialog's thread by a posted message;
// "Open it again" pressed before that message is taken writes the next
// launch file, which the late report must not take away.
TEST_F(DialogComponentTest, ALateLoadReportLeavesTheNextLaunchFileAlone)
{
    OpenDialog();
    // Loaded from another thread, so this one takes no message meanwhile.
    std::thread([this] { LoadPage(); }).join();
    ASSERT_TRUE(WritePlan({{"mode", "record"}}));
    // Sent to a window of the same thread, the click runs its handler directly and takes no posted
    // message from the queue. The first page's load report is therefore still waiting while the
    // second launch file is written, which is the order this test needs.
    SendMessageW(GetDlgItem(m_hWnd, 101), BM_CLICK, 0, 0);
    DriverReport report;
    ASSERT_TRUE(WaitForReport(30000, true, &report)) << DriverLog();
    // Fatal, because with one and the same file the two checks below would contradict each other.
    ASSERT_NE(report["file"], m_launch["file"]) << "no new launch file";
    EXPECT_NE(GetFileAttributesA(WindowsPathOf(report["file"]).c_str()), INVALID_FILE_ATTRIBUTES)
        << "the first page's load report took the second launch file away";
    EXPECT_EQ(GetFileAttributesA(WindowsPathOf(m_launch["file"]).c_str()), INVALID_FILE_ATTRIBUTES)
        << "the first launch file outlived its page's load";
}

} // namespace
