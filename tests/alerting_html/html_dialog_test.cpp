// The HTML alert dialog against the fake component: the calls and their
// arguments, the window size, the diagnostic lines, and the answers turned
// into verdicts through the whole alert.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <ravelgate/ravelgate.h>

#include "alerting/alert_layout_file.h"
#include "alerting/email_info_dispatch.h"
#include "alerting/html_dialog.h"
#include "alerting/worm_alert.h"
#include "fakes_html/fake_html_dialog.h"
#include "html_test_support.h"
#include "support/process_globals.h"
#include "support/unique_resource.h"

using namespace ravelgate;

namespace {

using fakes::FakeHtmlCall;
using fakes::FakeHtmlDialogServer;
using fakes::FakeHtmlOptions;
using htmltest::Widen;

// Runs the real alert code against a fake dialog component and checks the calls it received, the
// diagnostic text printed and the verdict returned. The fixture removes the UI library's
// registration first, so alerts fall through to the HTML dialog. Each test then builds a fake
// server from an options struct, runs either the bare dialog flow or a whole alert, and reads the
// recorded calls back. The server must exist before the flow starts and outlive it, because its
// presence is what makes the component creatable and its results are read afterwards. Teardown
// checks that no temporary layout copy or dispatch object is left.
struct TestEmail
{
    EmailInfo info = {};
    TestEmail()
    {
        // The strings come from _strdup because the destructor gives them to free. The subject
        // holds markup characters and the body a line break, so a test can see that both reach the
        // page unchanged.
        info.pszRecipients = _strdup("one@x.example;two@y.example");
        info.pszSubject = _strdup("<b>Look</b> & see");
        info.pszBody = _strdup("Open the attachment\r\nnow");
        info.nRecipients = 2;
    }
    ~TestEmail()
    {
        std::free(info.pszRecipients);
        std::free(info.pszSubject);
        std::free(info.pszBody);
        // Null unless a test or the alert filled it in; free accepts null. Whatever is stored here
        // must come from the C heap, since this struct releases it.
        std::free(info.pszAlertCaption);
    }
};

// Passed by address to every alert here, so it has to outlive them all; namespace scope guarantees
// that.
const DetectionSettings DefaultSettings = DefaultDetectionSettings();

std::string LayoutIni(const char *pszValue)
{
    // The key is the page's own file name, the one PageUrl ends with. For "600,400,0" the result
    // is the section line followed by "Ravelgate.html=600,400,0", each ended by CR LF.
    return std::string("[HtmlInfo]\r\nRavelgate.html=") + pszValue + "\r\n";
}

// Calls as "instance:method", in order.
std::vector<std::string> Sequence(const FakeHtmlDialogServer &server)
{
    std::vector<std::string> out;
    // The cast is needed because the helper takes a const server and Results is called on a
    // non-const one; the calls are only read.
    for (const FakeHtmlCall &call : const_cast<FakeHtmlDialogServer &>(server).Results().calls)
        out.push_back(std::to_string(call.nInstance) + ":" + call.sMethod);
    return out;
}

// Takes the alert's first presenter away and brackets every test with leak checks. Derived tests
// share one e-mail per test, and a fresh fixture is made for each.
class HtmlDialogFlowTest : public htmltest::ComApartmentTest
{
protected:
    void SetUp() override
    {
        htmltest::ComApartmentTest::SetUp();
        // No UI library: the HTML dialog presents every alert.
        const std::string key = std::string("CLSID\\") + RAVELGATE_UI_LIBRARY_LOCATOR_TEXT;
        // Subkeys go first because RegDeleteKey refuses a key that still has children. The results
        // are ignored: a key that is already absent is the state wanted.
        RegDeleteKeyA(HKEY_CLASSES_ROOT, (key + "\\InprocServer32").c_str());
        RegDeleteKeyA(HKEY_CLASSES_ROOT, (key + "\\LocalServer32").c_str());
        RegDeleteKeyA(HKEY_CLASSES_ROOT, key.c_str());
        m_TempBefore = htmltest::LayoutTempFiles();
        // A baseline rather than zero, so that files or objects that were there before this test
        // do not count against it.
        m_nLiveBefore = EmailInfoDispatch::LiveObjects();
    }
    void TearDown() override
    {
        // Both checks compare with what SetUp recorded, and they run before the base class takes
        // the COM apartment down.
        EXPECT_EQ(htmltest::LayoutTempFiles(), m_TempBefore) << "a layout copy was left behind";
        EXPECT_EQ(EmailInfoDispatch::LiveObjects(), m_nLiveBefore);
        htmltest::ComApartmentTest::TearDown();
    }

    static std::wstring Caption()
    {
        char sz[261] = {};
        // LoadString leaves the buffer empty when the string is missing, so callers must check for
        // an empty caption before comparing with it; two empty texts would match.
        LoadStringA(ResourceLibrary, 11, sz, sizeof sz);
        return Widen(sz);
    }
    static std::wstring PageUrl() { return L"vxp://" + Widen(ModuleShortPath) + L"::Ravelgate.html"; }
    static LONG GrownWidth(LONG nPage) { return nPage + 2 * GetSystemMetrics(SM_CXBORDER); }
    static LONG GrownHeight(LONG nPage)
    {
        // Height also gets the caption bar, which width does not. With a border of 1 and a caption
        // of 19, a 400 high page needs a window of 400 + 2 + 19 = 421.
        return nPage + 2 * GetSystemMetrics(SM_CYBORDER) + GetSystemMetrics(SM_CYCAPTION);
    }

    // One run of the flow, released as the coordinator releases it.
    int ShowOnce(std::string *pOutput = nullptr)
    {
        WormAlert alert;
        alert.Init(&m_Email.info, &DefaultSettings, ReasonSimilarMails);
        CHtmlDialog dialog;
        // Starts after the alert is set up and finishes before Close, so the output holds only
        // what the flow itself printed.
        htmltest::StdoutCapture capture;
        int nResult = alert.ShowHtmlDialog(&dialog);
        std::string output = capture.Finish();
        if (pOutput)
            *pOutput = output;
        // Close comes after the result is taken. Tests that count living instances rely on it, as
        // they look at the server once this function has returned.
        dialog.Close();
        return nResult;
    }

    TestEmail m_Email;
    std::set<std::string> m_TempBefore;
    LONG m_nLiveBefore = 0;
};

TEST_F(HtmlDialogFlowTest, CallsTheComponentInOrderWithTheAlertsArguments)
{
    FakeHtmlDialogServer server;
    ASSERT_TRUE(server.Registered());
    // Set by hand because this test runs the dialog flow directly instead of the whole alert.
    // TestEmail frees it.
    m_Email.info.pszAlertCaption = _strdup("Similar e-mails");
    std::string output;
    ASSERT_EQ(ShowOnce(&output), 1);
    EXPECT_EQ(output, "");

    // The layout reader's own instance comes and goes between SetProperty and SetOption.
    const std::vector<std::string> expected = {"1:SetEventSink", "1:SetProperty", "2:ExtractResource",    "2:Release",
                                               "1:SetOption",    "1:SetOption",   "1:SetApplicationPath", "1:Create",
                                               "1:Navigate",     "1:Release"};
    const std::vector<std::string> sequence = Sequence(server);
    // The real layout file may leave option 2 off.
    const auto options = server.CallsOf("SetOption");
    std::vector<std::string> wanted = expected;
    if (options.size() == 1)
        wanted.erase(wanted.begin() + 5);
    EXPECT_EQ(sequence, wanted);
    EXPECT_EQ(server.Results().nInstancesAlive, 0);

    const auto sinks = server.CallsOf("SetEventSink");
    ASSERT_EQ(sinks.size(), 1u);
    EXPECT_TRUE(sinks[0].bSinkGiven);

    const auto properties = server.CallsOf("SetProperty");
    ASSERT_EQ(properties.size(), 1u);
    EXPECT_EQ(properties[0].sText, L"EmailInformation");
    EXPECT_EQ(properties[0].vt, VT_DISPATCH);

    ASSERT_GE(options.size(), 1u);
    for (size_t i = 0; i < options.size(); ++i) {
        // Options are numbered from 1 in call order: the first call sets option 1, the second, if
        // made, option 2.
        EXPECT_EQ(options[i].nValue, static_cast<LONG>(i + 1));
        EXPECT_EQ(options[i].vt, VT_BOOL);
        EXPECT_EQ(options[i].nBool, VARIANT_TRUE);
    }

    const auto paths = server.CallsOf("SetApplicationPath");
    ASSERT_EQ(paths.size(), 1u);
    char szExe[MAX_PATH + 1] = {};
    // A null module means the running executable, so the expected path is the host program's and
    // not that of the library with the alert code.
    GetModuleFileNameA(nullptr, szExe, MAX_PATH);
    EXPECT_EQ(paths[0].sText, Widen(szExe));
    EXPECT_EQ(paths[0].nValue, 0);

    // The layout the reader finds in the real library, grown to window size.
    const auto extracts = server.CallsOf("ExtractResource");
    ASSERT_EQ(extracts.size(), 1u);
    // The default options supply no content of their own, so success here means config.ini was
    // really extracted from the library.
    EXPECT_EQ(extracts[0].hr, S_OK) << "config.ini inside bin/Ravelpack.dll";
    EXPECT_EQ(extracts[0].sIdentity, L"" RAVELGATE_CALLER_IDENTITY_TEXT);
    const std::wstring source = extracts[0].sText;
    EXPECT_EQ(source.substr(0, 6), L"vxp://");
    // Only the end of the address is compared, because the folder in front depends on where the
    // tests are run.
    EXPECT_EQ(source.substr(source.size() - std::wstring(L"\\Ravelpack.dll::config.ini").size()),
              L"\\Ravelpack.dll::config.ini");

    const auto creates = server.CallsOf("Create");
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].nValue, 8);
    ASSERT_FALSE(Caption().empty()) << "string 11 of bin/Ravelpack.dll";
    EXPECT_EQ(creates[0].sText, Caption());
    EXPECT_EQ(creates[0].dwStyle, 0x80C80000u);
    EXPECT_EQ(creates[0].x, 0);
    EXPECT_EQ(creates[0].y, 0);
    // The real layout's page size is not fixed by this test. Being larger than the frame around an
    // empty page proves only that the page size was positive; exact sizes are checked in the next
    // test.
    EXPECT_GT(creates[0].cx, GrownWidth(0));
    EXPECT_GT(creates[0].cy, GrownHeight(0));
    EXPECT_EQ(creates[0].vt, VT_EMPTY);
    // The fake made a real window of that size.
    EXPECT_EQ(server.Results().rcWindow.right - server.Results().rcWindow.left, creates[0].cx);
    EXPECT_EQ(server.Results().rcWindow.bottom - server.Results().rcWindow.top, creates[0].cy);

    const auto navigates = server.CallsOf("Navigate");
    ASSERT_EQ(navigates.size(), 1u);
    EXPECT_EQ(navigates[0].sText, PageUrl());
}

// The page size from the layout file, grown by the border and caption metrics.
TEST_F(HtmlDialogFlowTest, WindowIsThePageGrownByTheSystemMetrics)
{
    // The third number switches option 2, hence one or two SetOption calls. In the last row the
    // width 500 is present but the height is missing, and both fall back to 453 by 365: a partial
    // size is not used.
    const struct
    {
        const char *pszName;
        bool bExtracts;
        const char *pszValue;
        LONG nPageWidth, nPageHeight;
        size_t nOptions;
    } cases[] = {
        {"600,400,0: option 2 off", true, "600,400,0", 600, 400, 1},
        {"500,400,1: option 2 on", true, "500,400,1", 500, 400, 2},
        {"no layout file: defaults, option 2 on", false, nullptr, 453, 365, 2},
        {"no height: defaults", true, "500,", 453, 365, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pszName);
        FakeHtmlOptions options;
        if (c.bExtracts) {
            options.bExtractContent = true;
            options.sExtractContent = LayoutIni(c.pszValue);
        } else {
            // The extraction itself fails here, unlike the last row, where a file arrives but its
            // value is incomplete. Both must lead to the same defaults.
            options.hrExtract = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        }
        // Made inside the loop so that every case starts with its own options and an empty call
        // record.
        FakeHtmlDialogServer server(options);
        ASSERT_EQ(ShowOnce(), 1);
        const auto creates = server.CallsOf("Create");
        ASSERT_EQ(creates.size(), 1u);
        EXPECT_EQ(creates[0].x, 0);
        EXPECT_EQ(creates[0].y, 0);
        EXPECT_EQ(creates[0].cx, GrownWidth(c.nPageWidth));
        EXPECT_EQ(creates[0].cy, GrownHeight(c.nPageHeight));
        EXPECT_EQ(server.CallsOf("SetOption").size(), c.nOptions);
    }
}

// The component's default behaviour with one answer changed, for the
// failure table. The value converts to the field's type.
template <typename Field, typename Value>
FakeHtmlOptions OptionsWith(Field FakeHtmlOptions::*pField, Value value)
{
    FakeHtmlOptions options;
    // The cast lets one helper serve fields of different types, such as an int 0 for the DWORD
    // cookie and an HRESULT for the failure codes.
    options.*pField = static_cast<Field>(value);
    return options;
}

TEST_F(HtmlDialogFlowTest, EachFailureEndsTheFlowWithItsOwnOutput)
{
    // Rows follow the order of the flow, so the last method shows how far it got. S_FALSE from
    // Create is a success code: the flow goes on to Navigate and returns 1, while E_ACCESSDENIED
    // stops at Create and prints 80070005.
    const struct
    {
        const char *pszName;
        bool bRegister;
        FakeHtmlOptions options;
        int nResult;
        std::string sOutput;
        const char *pszLastMethod; // of the dialog's own instance
    } cases[] = {
        {"component not registered",
         false,
         {},
         0,
         "CHtmlDialog::Init, CoCreateInstance failed with return code:80040154\n",
         nullptr},
        {"component out of memory", true, OptionsWith(&FakeHtmlOptions::hrCreateInstance, E_OUTOFMEMORY), 0,
         "CHtmlDialog::Init, CoCreateInstance failed with return code:8007000e\n", nullptr},
        {"sink not connected", true, OptionsWith(&FakeHtmlOptions::dwCookie, 0), 0, "", "SetEventSink"},
        {"property refused", true, OptionsWith(&FakeHtmlOptions::hrSetProperty, E_FAIL), 0, "", "SetProperty"},
        {"Create fails", true, OptionsWith(&FakeHtmlOptions::hrCreate, E_ACCESSDENIED), 0,
         "CHtmlDialog::Create, m_pHtml->Create failed with return code:80070005\n", "Create"},
        {"Create succeeds with S_FALSE", true, OptionsWith(&FakeHtmlOptions::hrCreate, S_FALSE), 1, "", "Navigate"},
        {"Navigate fails", true, OptionsWith(&FakeHtmlOptions::hrNavigate, E_FAIL), 0, "", "Navigate"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pszName);
        std::string output;
        int nResult;
        std::vector<std::string> methods;
        int nAlive = -1;
        if (c.bRegister) {
            // Lives only in this branch, so the unregistered case runs without a component.
            // Everything needed later is copied out before the server goes.
            FakeHtmlDialogServer server(c.options);
            nResult = ShowOnce(&output);
            // Instance 1 is the dialog's own. The layout reader's instance is left out, or its
            // Release could be taken for the end of the flow.
            methods = server.Methods(1);
            nAlive = server.Results().nInstancesAlive;
        } else {
            nResult = ShowOnce(&output);
            nAlive = 0;
        }
        EXPECT_EQ(nResult, c.nResult);
        EXPECT_EQ(output, c.sOutput);
        EXPECT_EQ(nAlive, 0) << "every instance released";
        if (c.pszLastMethod) {
            // The last call before the wrapper's Release.
            ASSERT_GE(methods.size(), 2u);
            EXPECT_EQ(methods.back(), "Release");
            EXPECT_EQ(methods[methods.size() - 2], c.pszLastMethod);
        } else {
            EXPECT_EQ(methods, std::vector<std::string>()) << "no component, no call";
        }
    }
}

struct ThreadTimer
{
    UINT_PTR nId;
    // With no window the system ignores the id passed in and returns a new one, which KillTimer
    // needs later. The callback runs only while this thread dispatches messages, which the alert's
    // loop does.
    ThreadTimer(UINT nMs, TIMERPROC pfn) : nId(SetTimer(nullptr, 0, nMs, pfn)) {}
    ~ThreadTimer() { KillTimer(nullptr, nId); }
};

// The whole alert: no UI library, so the HTML dialog presents it; the page
// reads the texts through EmailInformation and answers.
TEST_F(HtmlDialogFlowTest, AnswersOfTheDialogBecomeVerdicts)
{
    // Only AlertStop blocks the e-mail. Details, allow and an unknown answer such as 4711 all let
    // it go.
    const struct
    {
        DWORD dwAnswer;
        int nVerdict;
    } cases[] = {
        {AlertStop, VerdictStop}, {AlertDetails, VerdictAllow}, {AlertAllow, VerdictAllow}, {4711, VerdictAllow}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dwAnswer);
        // A new e-mail per case, so the caption starts as null and the check below sees what this
        // alert stored. It is declared before the alert, which holds a pointer to it.
        TestEmail email;
        FakeHtmlOptions options;
        options.dwExitCode = c.dwAnswer;
        FakeHtmlDialogServer server(options);
        int nVerdict = 0;
        {
            WormAlert alert;
            alert.Init(&email.info, &DefaultSettings, ReasonTooManyRecipients);
            nVerdict = alert.Show();
            // Checked while the alert still exists: the component must be gone when Show returns,
            // not only once the alert is destroyed.
            EXPECT_EQ(server.Results().nInstancesAlive, 0) << "the component is released after the loop";
        }
        EXPECT_EQ(nVerdict, c.nVerdict);
        EXPECT_TRUE(server.Results().bEventFired);

        // What the page read, as the script reads it.
        const auto &results = server.Results();
        ASSERT_TRUE(results.bEmailInfoRead);
        EXPECT_EQ(results.dispidGetProperty, 1);
        EXPECT_EQ(results.sTexts[0], L"one@x.example;two@y.example");
        EXPECT_EQ(results.sTexts[1], L"<b>Look</b> & see");
        EXPECT_EQ(results.sTexts[2], L"Open the attachment\r\nnow");
        // Nobody set a caption in this test, so a non-null one was put there by the alert. The
        // page must have read that same text.
        ASSERT_NE(email.info.pszAlertCaption, nullptr);
        EXPECT_EQ(results.sTexts[3], Widen(email.info.pszAlertCaption));
    }
}

void CALLBACK CloseFakeWindow(HWND, UINT, UINT_PTR, DWORD)
{
    // Searches by window class, whatever the title. If the window is not up yet nothing is posted,
    // and the timer's next tick tries again, as SetTimer repeats until it is killed.
    HWND hWnd = FindWindowA("RavelgateFakeHtmlDialog", nullptr);
    if (hWnd)
        PostMessageA(hWnd, WM_CLOSE, 0, 0);
}

TEST_F(HtmlDialogFlowTest, ClosingTheWindowWithoutAnAnswerLetsTheEmailGo)
{
    TestEmail email;
    FakeHtmlOptions options;
    options.bFireEvent = false; // the page never answers
    FakeHtmlDialogServer server(options);
    // Has to be running before Show, which does not return until the window has closed.
    ThreadTimer timer(100, &CloseFakeWindow);
    int nVerdict = 0;
    {
        WormAlert alert;
        alert.Init(&email.info, &DefaultSettings, ReasonSendRate);
        nVerdict = alert.Show();
    }
    EXPECT_EQ(nVerdict, VerdictAllow);
    // True although the page was told not to answer: closing the window is reported by an event as
    // well, and that is how the alert's wait ends.
    EXPECT_TRUE(server.Results().bEventFired);
}

TEST_F(HtmlDialogFlowTest, NoPresenterAtAllGivesOneDiagnosticLineAndVerdictOne)
{
    // No server is created, so creating the component fails with 80040154, class not registered.
    TestEmail email;
    htmltest::StdoutCapture capture;
    int nVerdict = 0;
    {
        WormAlert alert;
        alert.Init(&email.info, &DefaultSettings, ReasonSimilarMails);
        nVerdict = alert.Show();
    }
    EXPECT_EQ(capture.Finish(), "CHtmlDialog::Init, CoCreateInstance failed with return code:80040154\n");
    EXPECT_EQ(nVerdict, VerdictAllow);
}

// What the host is told beside the verdict: whether anybody was asked,
// the answer, and the component's own code when no dialog could be shown.
TEST_F(HtmlDialogFlowTest, TheOutcomeSaysWhetherTheDialogAskedAndWhyNot)
{
    // The failure code is kept even where nothing is printed: a refused property gives no
    // diagnostic line, yet its E_ACCESSDENIED must come out of ShowFailure.
    const struct
    {
        const char *pszName;
        bool bRegister;
        FakeHtmlOptions options;
        bool bShown;
        LONG nAnswer;
        HRESULT hrFailure;
    } cases[] = {
        {"no component", false, {}, false, AlertNoAnswer, REGDB_E_CLASSNOTREG},
        {"no window (no display)", true,
         OptionsWith(&FakeHtmlOptions::hrCreate, HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE)), false, AlertNoAnswer,
         HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE)},
        {"property refused", true, OptionsWith(&FakeHtmlOptions::hrSetProperty, E_ACCESSDENIED), false, AlertNoAnswer,
         E_ACCESSDENIED},
        {"answered", true, OptionsWith(&FakeHtmlOptions::dwExitCode, static_cast<DWORD>(AlertStop)), true, AlertStop,
         S_OK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pszName);
        TestEmail email;
        htmltest::StdoutCapture capture;
        // Held by pointer because one case needs no server at all. Declared before the alert, so
        // it is destroyed after it.
        std::unique_ptr<FakeHtmlDialogServer> server;
        if (c.bRegister)
            server.reset(new FakeHtmlDialogServer(c.options));
        WormAlert alert;
        alert.Init(&email.info, &DefaultSettings, ReasonSimilarMails);
        const int nVerdict = alert.Show();
        // Ends the redirection before the checks, so that their failure messages reach the real
        // output. The captured text itself is not needed here.
        capture.Finish();
        EXPECT_EQ(nVerdict, c.nAnswer == AlertStop ? VerdictStop : VerdictAllow);
        EXPECT_EQ(alert.WasShown(), c.bShown);
        EXPECT_EQ(alert.Answer(), c.nAnswer);
        EXPECT_EQ(alert.ShowFailure(), c.hrFailure);
    }
}

TEST_F(HtmlDialogFlowTest, InitWithoutQuitSwitchConnectsNoSink)
{
    FakeHtmlDialogServer server;
    CHtmlDialog dialog;
    // Zero creates the component but leaves the sink to a later ConnectEvents, so no method has
    // been called on it yet.
    EXPECT_TRUE(dialog.Init(0));
    EXPECT_EQ(server.Methods(), std::vector<std::string>());
    EXPECT_TRUE(dialog.ConnectEvents(18));
    // Returns true again without a second SetEventSink; the count below stays at 1.
    EXPECT_TRUE(dialog.ConnectEvents(18)) << "a held sink is not connected twice";
    EXPECT_EQ(server.CallsOf("SetEventSink").size(), 1u);
    dialog.Close();
    EXPECT_EQ(server.Results().nInstancesAlive, 0);
}

// The alert page the component shows is the file in the source tree.
TEST_F(HtmlDialogFlowTest, ResourceLibraryHoldsTheAlertPage)
{
    char szTarget[MAX_PATH] = {};
    char szFolder[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, szFolder);
    // A unique number of 0 makes the system create the file, so the extraction has to write over
    // an existing empty one.
    ASSERT_NE(GetTempFileNameA(szFolder, "pag", 0, szTarget), 0u);
    const std::wstring target = Widen(szTarget);
    EXPECT_EQ(fakes::ExtractVxpResource(PageUrl().c_str(), target.c_str()), S_OK);

    std::string extracted;
    ravelgate::ScopedHandle file(CreateFileA(szTarget, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file);
    char buffer[4096];
    DWORD cbRead = 0;
    // At the end of the file ReadFile still succeeds but reads 0 bytes, so both conditions are
    // needed to stop.
    while (ReadFile(file.Get(), buffer, sizeof buffer, &cbRead, nullptr) && cbRead)
        extracted.append(buffer, cbRead);
    // Closed before the delete: the handle was opened without any sharing, and deleting would fail
    // while it is open.
    file.Reset();
    DeleteFileA(szTarget);

    std::string source;
    file.Attach(CreateFileA(ALERT_PAGE_SOURCE, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file) << ALERT_PAGE_SOURCE;
    while (ReadFile(file.Get(), buffer, sizeof buffer, &cbRead, nullptr) && cbRead)
        source.append(buffer, cbRead);
    file.Reset();
    // Without this, an empty page on both sides would pass the comparison that follows.
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(extracted, source);

    // A missing name is a failure, not an empty file.
    const std::wstring missing = L"vxp://" + Widen(ModuleShortPath) + L"::NoSuchFile.html";
    EXPECT_TRUE(FAILED(fakes::ExtractVxpResource(missing.c_str(), target.c_str())));
}

} // namespace
