// The slide alert: finding the UI library through the locator's
// registration, the descriptor it is handed, its answers and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include <ravelgate/ravelgate.h>

#include "alerting/message_loop.h"
#include "alerting/slide_alert.h"
#include "alerting/worm_alert.h"
#include "detection/email_info.h"
#include "fakes_html/fake_html_dialog.h"
#include "resources/resource_ids.h"
#include "slide_test_support.h"
#include "support/unique_resource.h"

using namespace ravelgate;

namespace {

using slidetest::BinFolder;
using slidetest::FakeUi;
using slidetest::LocatorRegistration;
using slidetest::ModuleGlobalsScope;

// Only the folder of this path matters, because ComposeUiLibraryPath replaces the file name with
// the UI library's.
std::string FakeUiLocator()
{
    return BinFolder() + "\\fakeui\\Locator.DLL";
}

std::string Upper(std::string s)
{
    CharUpperA(&s[0]);
    return s;
}

// COM, the fake UI library kept loaded, no locator left over, and no
// "vxm" file left behind by any test.
class SlideAlertTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        LocatorRegistration::RemoveAll();
        // Taken before the test runs, so that TearDown blames it only for files that were not
        // there already.
        m_before = slidetest::TempLayoutFiles();
        ASSERT_TRUE(m_ui.Loaded()) << "bin\\fakeui\\Tessaran.DLL is missing";
        // Refuses to create the HTML component by default; a test that wants the width from a
        // layout file calls EnableHtml first.
        m_html.reset(new fakes::FakeHtmlDialogServer(slidetest::RefusingHtml()));
        ASSERT_TRUE(m_html->Registered());
    }
    void TearDown() override
    {
        // The fake server has to go while COM is still initialised, so this precedes
        // CoUninitialize.
        m_html.reset();
        LocatorRegistration::RemoveAll();
        for (const std::string &sName : slidetest::TempLayoutFiles())
            EXPECT_NE(std::find(m_before.begin(), m_before.end(), sName), m_before.end()) << sName << " was left";
        MSG msg;
        // A leftover WM_QUIT would end the next test's message loop at once. PM_REMOVE takes it
        // out, so one failure does not spread to later tests.
        EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "a stray WM_QUIT";
        CoUninitialize();
    }

    // The component extracts the layout file from now on.
    void EnableHtml() { m_html->Options() = fakes::FakeHtmlOptions(); }

    // Holds its own reference to the library for the whole test. The module can load and free the
    // library as it likes, and the configuration set before the alert and the state read after it
    // stay in place.
    FakeUi m_ui;
    std::vector<std::string> m_before;
    std::unique_ptr<fakes::FakeHtmlDialogServer> m_html; // refusing unless enabled
};

// --- GetServerPath -------------------------------------------------------

struct ServerPathCase
{
    const char *pszName;
    const char *pszSubkey; // null: nothing registered
    std::string sValue;
    // Identifier handed to GetServerPath; it may lack one or both braces, be empty or be null,
    // whatever was registered.
    const char *pszQuery;
    int nResult;
    std::string sPath;
};

// Joins the fixture with the parameter interface, so each case gets the SetUp and TearDown of
// SlideAlertTest.
class ServerPaths : public SlideAlertTest, public testing::WithParamInterface<ServerPathCase>
{
};

TEST_P(ServerPaths, ReadsTheRegisteredDefaultValue)
{
    const ServerPathCase &c = GetParam();
    // Held by pointer because one case registers nothing; otherwise the registration lasts until
    // the test ends.
    std::unique_ptr<LocatorRegistration> reg;
    if (c.pszSubkey) {
        reg.reset(new LocatorRegistration(c.sValue, c.pszSubkey));
        ASSERT_TRUE(reg->Written());
    }
    char szPath[kUiLibraryPathCapacity];
    // With the buffer full of 'x', an expected empty path passes only if GetServerPath wrote a
    // zero into the first byte on failure.
    std::memset(szPath, 'x', sizeof szPath);
    EXPECT_EQ(GetServerPath(c.pszQuery, szPath, sizeof szPath), c.nResult);
    EXPECT_EQ(std::string(szPath), c.sPath);
}

const std::string Braced = RAVELGATE_UI_LIBRARY_LOCATOR_TEXT;
// Drops the first and last character, the braces. The cases keep raw pointers into Bare and
// OpenOnly, so both must outlive them.
const std::string Bare = Braced.substr(1, Braced.size() - 2);
const std::string OpenOnly = "{" + Bare;

// A missing brace at either end is filled in before the lookup. The long value has 303 characters,
// more than the buffer takes, and must give 0 and an empty path, just like a missing or empty
// registration.
INSTANTIATE_TEST_SUITE_P(
    Registrations, ServerPaths,
    testing::Values(ServerPathCase{"Inproc", "InprocServer32", "C:\\Suite\\Locator.DLL",
                                   RAVELGATE_UI_LIBRARY_LOCATOR_TEXT, 1, "C:\\Suite\\Locator.DLL"},
                    ServerPathCase{"BareIdentifierGetsBraces", "InprocServer32", "C:\\Suite\\Locator.DLL", Bare.c_str(),
                                   1, "C:\\Suite\\Locator.DLL"},
                    ServerPathCase{"OpeningBraceOnly", "InprocServer32", "C:\\Suite\\Locator.DLL", OpenOnly.c_str(), 1,
                                   "C:\\Suite\\Locator.DLL"},
                    ServerPathCase{"LocalServerOnly", "LocalServer32", "C:\\Suite\\Locator.exe",
                                   RAVELGATE_UI_LIBRARY_LOCATOR_TEXT, 1, "C:\\Suite\\Locator.exe"},
                    ServerPathCase{"NotRegistered", nullptr, "", RAVELGATE_UI_LIBRARY_LOCATOR_TEXT, 0, ""},
                    ServerPathCase{"EmptyValue", "InprocServer32", "", RAVELGATE_UI_LIBRARY_LOCATOR_TEXT, 0, ""},
                    ServerPathCase{"ValueTooLongForTheBuffer", "InprocServer32", "C:\\" + std::string(300, 'a'),
                                   RAVELGATE_UI_LIBRARY_LOCATOR_TEXT, 0, ""},
                    ServerPathCase{"NullIdentifier", "InprocServer32", "C:\\x", nullptr, 0, ""},
                    ServerPathCase{"EmptyIdentifier", "InprocServer32", "C:\\x", "", 0, ""}),
    [](const testing::TestParamInfo<ServerPathCase> &info) { return std::string(info.param.pszName); });

TEST_F(SlideAlertTest, InprocServerWinsOverLocalServer)
{
    LocatorRegistration reg("C:\\Inproc\\Locator.DLL", "InprocServer32");
    const std::string sLocal = "C:\\Local\\Locator.exe";
    // Written directly, since a second LocatorRegistration would first remove the InprocServer32
    // key. RegSetValueA creates the missing subkey and sets its default value; the destructor of
    // reg removes both subkeys.
    ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "CLSID\\" RAVELGATE_UI_LIBRARY_LOCATOR_TEXT "\\LocalServer32", REG_SZ,
                           sLocal.c_str(), static_cast<DWORD>(sLocal.size())),
              ERROR_SUCCESS);
    char szPath[kUiLibraryPathCapacity];
    EXPECT_TRUE(GetServerPath(RAVELGATE_UI_LIBRARY_LOCATOR_TEXT, szPath, sizeof szPath));
    EXPECT_STREQ(szPath, "C:\\Inproc\\Locator.DLL");
}

// Values written byte for byte: without a terminating zero, and filling the
// 261-byte buffer exactly.
TEST_F(SlideAlertTest, ServerPathValuesAreTerminatedAndNeverCut)
{
    const std::string sKey = "CLSID\\" RAVELGATE_UI_LIBRARY_LOCATOR_TEXT "\\InprocServer32";
    // 3 + 257 = 260 characters, which with the terminating zero fill the buffer to the last byte.
    const std::string s260 = "C:\\" + std::string(257, 'p');
    // Adding "q" makes 261 characters. Without a stored zero the data would fit the buffer but
    // leave no room to terminate it; with the zero it is 262 bytes and does not fit. Both must be
    // refused with an empty path, not shortened to a path that names something else.
    const struct
    {
        std::string sData;
        // Whether the stored data includes the terminating zero; the registry keeps exactly the
        // bytes it is given.
        bool bWithZero;
        int nResult;
        std::string sPath;
    } cases[] = {
        {"C:\\Suite\\Locator.DLL", false, 1, "C:\\Suite\\Locator.DLL"},
        {s260, true, 1, s260},
        {s260 + "q", false, 0, ""},
        {s260 + "q", true, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sData.size());
        ravelgate::ScopedRegistryKey regKey;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, sKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                  regKey.Receive(), nullptr),
                  ERROR_SUCCESS);
        const DWORD cbData = static_cast<DWORD>(c.sData.size() + (c.bWithZero ? 1 : 0));
        RegSetValueExA(regKey.Get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(c.sData.c_str()), cbData);
        // Closed before the value is read and the key removed; a key with an open handle is only
        // marked for deletion until that handle closes.
        regKey.Reset();

        char szPath[kUiLibraryPathCapacity];
        std::memset(szPath, 'x', sizeof szPath);
        EXPECT_EQ(GetServerPath(RAVELGATE_UI_LIBRARY_LOCATOR_TEXT, szPath, sizeof szPath), c.nResult);
        EXPECT_EQ(std::string(szPath), c.sPath);
        // No LocatorRegistration object cleans up here, so each pass removes its own key before
        // the next one writes.
        LocatorRegistration::RemoveAll();
    }
}

// --- The library's path --------------------------------------------------

struct ComposeCase
{
    const char *pszName;
    std::string sServer;
    int nResult;
    std::string sLibrary; // when composed
};

class ComposedPaths : public testing::TestWithParam<ComposeCase>
{
};

// ComposeUiLibraryPath works in place: the buffer holds the server's path on entry and the
// library's path on success. After a refusal the test checks nothing of the text but the last
// byte.
TEST_P(ComposedPaths, LowerCasesAndNamesTheLibraryInTheServersFolder)
{
    char szPath[kUiLibraryPathCapacity] = {};
    // Guards the strcpy below; being strictly smaller leaves room for the zero.
    ASSERT_LT(GetParam().sServer.size(), sizeof szPath);
    std::strcpy(szPath, GetParam().sServer.c_str());
    EXPECT_EQ(ComposeUiLibraryPath(szPath, sizeof szPath), GetParam().nResult);
    if (GetParam().nResult) {
        EXPECT_EQ(std::string(szPath), GetParam().sLibrary);
    }
    EXPECT_EQ(szPath[sizeof szPath - 1], '\0');
}

// A folder of 247 bytes leaves exactly room for "\Tessaran.DLL" and the zero.
const std::string Folder247 = "C:\\" + std::string(244, 'F');
// One byte more: 248 + 13 for "\Tessaran.DLL" + 1 for the zero = 262, which exceeds the 261 bytes.
const std::string Folder248 = "C:\\" + std::string(245, 'F');

// The folder is lower-cased while the library's name keeps its spelling. Everything after the last
// backslash is replaced, even when that is nothing, as in "C:\Suite\"; without a backslash there
// is no folder to use and the call fails. The two long folders lie on either side of the size
// limit.
INSTANTIATE_TEST_SUITE_P(Paths, ComposedPaths,
                         testing::Values(ComposeCase{"SuiteFolder", "C:\\Program Files\\Suite\\Bin\\Locator.DLL", 1,
                                                     "c:\\program files\\suite\\bin\\Tessaran.DLL"},
                                         ComposeCase{"TrailingBackslash", "C:\\Suite\\", 1, "c:\\suite\\Tessaran.DLL"},
                                         ComposeCase{"NoBackslash", "Locator.DLL", 0, ""},
                                         ComposeCase{"FolderFitsExactly", Folder247 + "\\L.DLL", 1,
                                                     std::string("c:\\") + std::string(244, 'f') + "\\Tessaran.DLL"},
                                         ComposeCase{"FolderTooLong", Folder248 + "\\L.DLL", 0, ""}),
                         [](const testing::TestParamInfo<ComposeCase> &info) {
                             return std::string(info.param.pszName);
                         });

TEST(ComposedPathsBoundary, ExactFitUsesTheWholeBuffer)
{
    char szPath[kUiLibraryPathCapacity] = {};
    std::strcpy(szPath, (Folder247 + "\\L.DLL").c_str());
    ASSERT_TRUE(ComposeUiLibraryPath(szPath, sizeof szPath));
    // 247 + 13 = 260 characters, so the terminating zero sits in the last byte.
    EXPECT_EQ(std::strlen(szPath), static_cast<size_t>(kUiLibraryPathCapacity - 1));
}

// --- LocateUiLibrary -----------------------------------------------------

TEST_F(SlideAlertTest, LocatesTheLibraryInTheRegisteredServersFolder)
{
    for (const char *pszSubkey : {"InprocServer32", "LocalServer32"}) {
        SCOPED_TRACE(pszSubkey);
        // Registered in upper case: the module asks for the lower-cased path.
        LocatorRegistration reg(Upper(FakeUiLocator()), pszSubkey);
        PFN_InitTessaran pfnInit = nullptr;
        PFN_ShowAlertWindow pfnShow = nullptr;
        // Owns the reference returned by LocateUiLibrary and releases it after each pass; the
        // fixture's own reference keeps the module loaded.
        const ScopedLibrary hLibrary(LocateUiLibrary(&pfnInit, &pfnShow));
        ASSERT_NE(hLibrary.Get(), nullptr);
        // Windows maps a library once per process, so an equal handle shows that the lower-cased
        // path led to the same file the fixture had loaded.
        EXPECT_EQ(hLibrary.Get(), m_ui.Module());
        // Compared as plain addresses because the function pointer types differ.
        EXPECT_EQ(reinterpret_cast<void *>(pfnInit),
                  reinterpret_cast<void *>(GetProcAddress(m_ui.Module(), "InitTessaran")));
        EXPECT_EQ(reinterpret_cast<void *>(pfnShow),
                  reinterpret_cast<void *>(GetProcAddress(m_ui.Module(), "ShowAlertWindow")));
    }
}

TEST_F(SlideAlertTest, RegisteredPathTooLongForTheLibrarysNameIsRefused)
{
    // 248 bytes of folder, a registered value of 260 bytes: readable, but
    // the library's path would not fit.
    std::string sFolder = BinFolder() + "\\";
    // Pads the folder with 'd' up to 248 characters. The subtraction is unsigned, so the bin
    // folder with its backslash must not be longer than that already.
    sFolder += std::string(248 - sFolder.size(), 'd');
    ASSERT_EQ(sFolder.size(), 248u);
    // 248 + 12 for "\Locator.DLL" = 260 characters, which GetServerPath still accepts; the
    // library's name is one character longer and ComposeUiLibraryPath must refuse it. The failure
    // therefore comes from the second step, not from reading the registry.
    LocatorRegistration reg(sFolder + "\\Locator.DLL");
    PFN_InitTessaran pfnInit = nullptr;
    PFN_ShowAlertWindow pfnShow = nullptr;
    EXPECT_EQ(LocateUiLibrary(&pfnInit, &pfnShow), nullptr);
    EXPECT_EQ(pfnInit, nullptr);
    EXPECT_EQ(pfnShow, nullptr);
}

// --- WormAlert::ShowSlideAlert ------------------------------------------

TEST_F(SlideAlertTest, HandsTheLibraryTheExactDescriptor)
{
    // Becomes ModuleInstance below and supplies the layout with the width 300, while the texts
    // come from the Ravelpack.dll directly in the bin folder. Declared before globals, so it is
    // unloaded only after ModuleInstance has been restored.
    slidetest::LoadedLibrary w300(BinFolder() + "\\slidetest\\w300\\Ravelpack.dll");
    ASSERT_NE(w300.Get(), nullptr);
    ModuleGlobalsScope globals(w300.Get());
    ASSERT_NE(globals.Resources(), nullptr) << "bin\\Ravelpack.dll is missing";
    EnableHtml();
    LocatorRegistration reg(FakeUiLocator());
    m_ui.Configure(FakeUi::Answering(AlertStop));

    WormAlert alert;
    LONG nResult = 0;
    // Quotes and backslashes are in the text because the message must reach the library unchanged.
    const char *pszMessage = "Tolvaran saw 12 recipients in \"a\\\\b\".";
    EXPECT_TRUE(alert.ShowSlideAlert(pszMessage, &nResult));
    EXPECT_EQ(nResult, AlertStop);

    // Readable after the alert has finished because m_ui still holds the library.
    const FakeUiState s = m_ui.State();
    EXPECT_EQ(s.nInitCalls, 1);
    EXPECT_EQ(s.nShowCalls, 1);
    EXPECT_EQ(s.nWidth, 300);
    EXPECT_EQ(alert.SlideWidth(), 300);
    EXPECT_EQ(s.nStyle, 2);
    // The markers are the values ModuleGlobalsScope put into IconSet, so comparing them shows
    // which slot the module took: 0 for the picture, 4 for the large icon.
    EXPECT_EQ(s.hPicture, ModuleGlobalsScope::Marker(0));
    EXPECT_EQ(s.hLargeIcon, ModuleGlobalsScope::Marker(4));
    const HMODULE hRes = globals.Resources();
    EXPECT_EQ(std::string(s.szFirstText), slidetest::LoadText(hRes, IDS_SLIDE_FIRST_TEXT));
    EXPECT_EQ(std::string(s.szSecondText), slidetest::LoadText(hRes, IDS_SLIDE_SECOND_TEXT));
    EXPECT_FALSE(std::string(s.szFirstText).empty());
    EXPECT_STREQ(s.szMessage, pszMessage);
    EXPECT_EQ(s.pfnCallback, &AlertQuitCallback);
    EXPECT_EQ(s.nReserved, 0);

    ASSERT_EQ(s.nButtons, 3);
    // Listed in the order the buttons must have in the descriptor. The icon slots 3, 1 and 2 do
    // not follow that order, so an index mix-up shows.
    const struct
    {
        UINT nText;
        int nIcon;
        LONG nCommand;
    } expected[3] = {{IDS_SLIDE_BUTTON_STOP, 3, AlertStop},
                     {IDS_SLIDE_BUTTON_DETAILS, 1, AlertDetails},
                     {IDS_SLIDE_BUTTON_ALLOW, 2, AlertAllow}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::string(s.aButtons[i].szText), slidetest::LoadText(hRes, expected[i].nText));
        EXPECT_FALSE(std::string(s.aButtons[i].szText).empty());
        EXPECT_EQ(s.aButtons[i].hIcon, ModuleGlobalsScope::Marker(expected[i].nIcon));
        EXPECT_EQ(s.aButtons[i].nCommand, expected[i].nCommand);
    }

    // Answered on the showing thread, with everything still valid, and
    // nothing of the library's left running.
    EXPECT_EQ(s.dwShowThread, GetCurrentThreadId());
    EXPECT_EQ(s.dwAnswerThread, GetCurrentThreadId());
    EXPECT_TRUE(s.bTextsValidAtAnswer);
    EXPECT_EQ(s.nPendingTimers, 0);
}

// Who sends is said on a line of its own before the second text, which
// the UI library never cuts (the message it may).
TEST_F(SlideAlertTest, NamesTheSendingProgramBeforeTheSecondText)
{
    ModuleGlobalsScope globals;
    ASSERT_NE(globals.Resources(), nullptr) << "bin\\Ravelpack.dll is missing";
    LocatorRegistration reg(FakeUiLocator());
    const std::string second = slidetest::LoadText(globals.Resources(), IDS_SLIDE_SECOND_TEXT);
    ASSERT_FALSE(second.empty());
    struct
    {
        const char *pszProgram;
        std::string sSecondText;
    } cases[] = {
        {"a mail client on 127.0.0.1:54321", "Sent by: a mail client on 127.0.0.1:54321\r\n" + second},
        {"100% sure %1 %n", "Sent by: 100% sure %1 %n\r\n" + second},
        {"", second},
    };
    for (const auto &c : cases) {
        m_ui.Configure(FakeUi::Answering(AlertStop));
        EmailInfo email = {};
        std::string program = c.pszProgram;
        email.pszSendingProgram = &program[0];
        WormAlert alert;
        alert.Init(&email, nullptr, ReasonTooManyRecipients);
        LONG nResult = 0;
        EXPECT_TRUE(alert.ShowSlideAlert("message", &nResult));
        EXPECT_EQ(std::string(m_ui.State().szSecondText), c.sSecondText) << c.pszProgram;
    }
}

struct AnswerCase
{
    const char *pszName;
    // Codes the fake library passes to the quit callback, in this order; callbackResults holds
    // what the callback must return for each.
    std::vector<LONG> answers;
    // Quit code the library posts by itself, past the callback; 0 in the cases that answer through
    // it.
    LONG nPostQuit;
    // Return value of ShowSlideAlert, as opposed to nResult, which it hands back through the
    // pointer.
    int nOutcome;
    LONG nResult;
    std::vector<LONG> callbackResults;
};

class SlideAnswers : public SlideAlertTest, public testing::WithParamInterface<AnswerCase>
{
};

TEST_P(SlideAnswers, EndTheLoopWithTheAnswersCode)
{
    ModuleGlobalsScope globals;
    LocatorRegistration reg(FakeUiLocator());
    // The single answer set here is replaced below; only the other defaults are kept.
    FakeUiConfig config = FakeUi::Answering(0);
    config.nAnswers = static_cast<LONG>(GetParam().answers.size());
    // std::copy checks no length, so a case must not list more answers than anAnswers can hold.
    std::copy(GetParam().answers.begin(), GetParam().answers.end(), config.anAnswers);
    config.nPostQuitCode = GetParam().nPostQuit;
    m_ui.Configure(config);

    WormAlert alert;
    LONG nResult = 0;
    EXPECT_EQ(alert.ShowSlideAlert("message", &nResult), GetParam().nOutcome);
    EXPECT_EQ(nResult, GetParam().nResult);
    const FakeUiState s = m_ui.State();
    EXPECT_EQ(std::vector<LONG>(s.anCallbackResults, s.anCallbackResults + s.nCallbackCalls),
              GetParam().callbackResults);
    EXPECT_EQ(s.nPendingTimers, 0);
}

// In the refused case 1000 and AlertNoAnswer each return 0 and the loop runs on, then AlertDetails
// returns 1 and ends it. A quit code from elsewhere also ends the loop: 1005 is handed back as the
// result, but the outcome is 0.
INSTANTIATE_TEST_SUITE_P(
    Answers, SlideAnswers,
    testing::Values(AnswerCase{"Stop", {AlertStop}, 0, 1, AlertStop, {1}},
                    AnswerCase{"Details", {AlertDetails}, 0, 1, AlertDetails, {1}},
                    AnswerCase{"Allow", {AlertAllow}, 0, 1, AlertAllow, {1}},
                    AnswerCase{
                        "RefusedCodesThenDetails", {1000, AlertNoAnswer, AlertDetails}, 0, 1, AlertDetails, {0, 0, 1}},
                    AnswerCase{"ForeignQuitCode", {}, 1005, 0, 1005, {}}),
    [](const testing::TestParamInfo<AnswerCase> &info) { return std::string(info.param.pszName); });

// Ordered along the way to a shown alert: finding the server, composing the path, loading the
// library, finding its functions, then calling them one after the other.
enum class SlideFailure
{
    NoLocator,
    PathWithoutBackslash,
    NoLibraryInFolder,
    LibraryWithoutExports,
    InitFails,
    ShowFails,
};

struct FailureCase
{
    const char *pszName;
    SlideFailure failure;
    // How often each library function must have been called; this shows at which step the alert
    // stopped.
    LONG nInitCalls;
    LONG nShowCalls;
};

class SlideFailures : public SlideAlertTest, public testing::WithParamInterface<FailureCase>
{
};

TEST_P(SlideFailures, ReportFailureAndLeaveNoAnswer)
{
    ModuleGlobalsScope globals;
    std::unique_ptr<LocatorRegistration> reg;
    // An answer is prepared even though none may be used: an alert that went on in spite of the
    // failure would return AlertStop.
    FakeUiConfig config = FakeUi::Answering(AlertStop);
    switch (GetParam().failure) {
    // SetUp has already removed every registration of the locator.
    case SlideFailure::NoLocator:
        break;
    case SlideFailure::PathWithoutBackslash:
        reg.reset(new LocatorRegistration("Locator.DLL"));
        break;
    case SlideFailure::NoLibraryInFolder:
        reg.reset(new LocatorRegistration(BinFolder() + "\\slidetest\\w0\\Locator.DLL"));
        break;
    case SlideFailure::LibraryWithoutExports:
        reg.reset(new LocatorRegistration(BinFolder() + "\\slidetest\\noexports\\Locator.DLL"));
        break;
    case SlideFailure::InitFails:
        reg.reset(new LocatorRegistration(FakeUiLocator()));
        // Any result but 0 is a failure here; ShowAlertWindow must then not be called, hence the
        // counts 1 and 0.
        config.nInitResult = 5;
        break;
    case SlideFailure::ShowFails:
        reg.reset(new LocatorRegistration(FakeUiLocator()));
        // Refused only after the call, so both functions are counted once.
        config.nShowResult = 7;
        break;
    }
    m_ui.Configure(config);

    WormAlert alert;
    LONG nResult = 0;
    EXPECT_FALSE(alert.ShowSlideAlert("message", &nResult));
    EXPECT_EQ(nResult, AlertNoAnswer);
    const FakeUiState s = m_ui.State();
    EXPECT_EQ(s.nInitCalls, GetParam().nInitCalls);
    EXPECT_EQ(s.nShowCalls, GetParam().nShowCalls);
    EXPECT_EQ(s.nPendingTimers, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SlideFailures,
    testing::Values(FailureCase{"NoLocator", SlideFailure::NoLocator, 0, 0},
                    FailureCase{"PathWithoutBackslash", SlideFailure::PathWithoutBackslash, 0, 0},
                    FailureCase{"NoLibraryInFolder", SlideFailure::NoLibraryInFolder, 0, 0},
                    FailureCase{"LibraryWithoutExports", SlideFailure::LibraryWithoutExports, 0, 0},
                    FailureCase{"InitFails", SlideFailure::InitFails, 1, 0},
                    FailureCase{"ShowFails", SlideFailure::ShowFails, 1, 1}),
    [](const testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.pszName); });

TEST_F(SlideAlertTest, RefusedAlertLeavesNoButtonTextOrBlockAllocated)
{
    // The heap walk must see blocks as the module allocates them.
    char *pszProbe = _strdup("probe");
    // If the walk could not see this block, the checks for freed blocks below would pass without
    // proving anything. It has to be asked before the block is freed.
    const bool bProbeSeen = slidetest::IsHeapBlockInUse(pszProbe);
    std::free(pszProbe);
    ASSERT_TRUE(bProbeSeen);

    ModuleGlobalsScope globals;
    LocatorRegistration reg(FakeUiLocator());
    FakeUiConfig config = FakeUi::Answering(AlertStop);
    // The library refuses only once it has been handed the finished descriptor, so the button
    // block and its texts exist by then and the module has to release them.
    config.nShowResult = 7;
    m_ui.Configure(config);

    WormAlert alert;
    LONG nResult = 0;
    alert.ShowSlideAlert("warm-up", &nResult); // first-use allocations of the runtime

    // Nothing but the alert runs between the two censuses. The state is fetched and the checks are
    // made afterwards, because they could allocate memory themselves.
    const slidetest::HeapCensus before = slidetest::TakeHeapCensus();
    const int nOutcome = alert.ShowSlideAlert("message", &nResult);
    const slidetest::HeapCensus after = slidetest::TakeHeapCensus();
    const FakeUiState s = m_ui.State();

    EXPECT_EQ(nOutcome, 0);
    EXPECT_EQ(nResult, AlertNoAnswer);
    // Totals of a walk that stopped early cannot be compared.
    ASSERT_TRUE(before.bWalked && after.bWalked);
    EXPECT_EQ(after.nBlocks, before.nBlocks);
    EXPECT_EQ(after.nBytes, before.nBytes);
    ASSERT_EQ(s.nButtons, 3);
    ASSERT_NE(s.pButtonBlock, nullptr);
    // The fake library recorded these pointers during the call; here they serve only as addresses
    // to look up and are not read through.
    EXPECT_FALSE(slidetest::IsHeapBlockInUse(s.pButtonBlock));
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(slidetest::IsHeapBlockInUse(s.apszButtonTexts[i])) << "button text " << i;
}

struct WidthCase
{
    const char *pszFolder; // under bin\slidetest; null: no HTML component
    LONG nWidth;
};

class SlideWidths : public SlideAlertTest, public testing::WithParamInterface<WidthCase>
{
};

TEST_P(SlideWidths, ComeFromTheLayoutFileOrFallBackTo220)
{
    // The case without a component still uses the w300 layout. The width 300 is there to be found,
    // so getting 220 shows that the missing component caused the fallback.
    const std::string sFolder = GetParam().pszFolder ? GetParam().pszFolder : "w300";
    slidetest::LoadedLibrary layout(BinFolder() + "\\slidetest\\" + sFolder + "\\Ravelpack.dll");
    ASSERT_NE(layout.Get(), nullptr);
    ModuleGlobalsScope globals(layout.Get());
    if (GetParam().pszFolder)
        EnableHtml();
    LocatorRegistration reg(FakeUiLocator());
    m_ui.Configure(FakeUi::Answering(AlertAllow));

    WormAlert alert;
    LONG nResult = 0;
    EXPECT_TRUE(alert.ShowSlideAlert("message", &nResult));
    EXPECT_EQ(m_ui.State().nWidth, GetParam().nWidth);
    // The object must report the same width that went into the descriptor.
    EXPECT_EQ(alert.SlideWidth(), GetParam().nWidth);
}

// Only the first case delivers a usable width. The other layouts and the missing component must
// all end at 220, and the alert is still shown and answered.
INSTANTIATE_TEST_SUITE_P(Widths, SlideWidths,
                         testing::Values(WidthCase{"w300", 300}, WidthCase{"w0", 220}, WidthCase{"wneg", 220},
                                         WidthCase{"wmissing", 220}, WidthCase{nullptr, 220}),
                         [](const testing::TestParamInfo<WidthCase> &info) {
                             // A null folder needs a name of its own, since std::string cannot be
                             // built from a null pointer.
                             return std::string(info.param.pszFolder ? info.param.pszFolder : "NoComponent");
                         });

} // namespace
