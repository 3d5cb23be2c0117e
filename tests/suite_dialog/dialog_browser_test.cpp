// The whole way a person answers an alert without the suite: the real
// Tolvaran.dll alerts, the fake UI library asks for details, the module
// opens the HTML dialog of the registered RavelDialog.dll, the component
// hands the system's browser a launch file, and the driver (BROWSER) loads
// it in headless Chromium, reads the page, probes the server without the
// token, runs an attack of another program's, and clicks the answer. The
// verdict is the module's: an attack that answered would show in it.
#include "suite_dialog/dialog_test_support.h"

#include <ravelgate/ravelgate.h>

#include <functional>
#include <memory>
#include <set>
#include <vector>
#include <thread>

#include "common/class_registry.h"
#include "common/screenshot.h"
#include "fake_ui.h"
#include "suite/html_dialog/html_dialog_object.h"
#include "fakes/auto_mode_state.h"
#include "fakes/fake_mail_item.h"
#include "fakes/fake_settings_store.h"
#include "support/com_ptr.h"
#include "support/unique_resource.h"

namespace {

using namespace dialogtest;
using fakes::FakeMailItem;
using fakes::SettingsStoreState;

constexpr DWORD VerdictTimeoutMs = 90000; // the driver gives up after 60 s

struct MailTexts
{
    std::string subject;
    std::string body;
    std::string recipients;
};

// One verdict call on a thread of its own (a single-threaded apartment with
// the fake settings store), as a host would make it.
struct VerdictCall
{
    PFN_Ravelgate_IsPossibleFromWorm pfnVerdict = nullptr;
    MailTexts texts;
    LONG nVerdict = -1;
};

DWORD WINAPI RunVerdictCall(void *pv)
{
    VerdictCall *pCall = static_cast<VerdictCall *>(pv);
    if (FAILED(CoInitialize(nullptr)))
        return 1;
    {
        SettingsStoreState store; // the defaults: feature on, no automatic clean
        fakes::ScopedSettingsStoreRegistration registration(store);
        ravelgate::ComPtr<FakeMailItem> mail;
        mail.Attach(FakeMailItem::Create());
        mail->SetText(MailPropertySubject, pCall->texts.subject);
        mail->SetText(MailPropertyBody, pCall->texts.body);
        mail->SetText(MailPropertyRecipients, pCall->texts.recipients);
        mail->SetTime(1000);
        pCall->nVerdict = pCall->pfnVerdict(static_cast<IUnknown *>(mail.Get()), nullptr, FALSE);
    }
    CoUninitialize();
    return 0;
}

std::string ManyRecipients()
{
    std::string recipients;
    for (int i = 0; i < 12; ++i) // more than the default limit of 10
        recipients += "friend" + std::to_string(i) + "@example.org;";
    return recipients;
}

class BrowserAnswerTest : public RegisteredComponentTest
{
protected:
    void SetUp() override
    {
        RegisteredComponentTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(BrowserSetupProblem(), "");
        ASSERT_EQ(m_autoMode.SetAnswered(), 0u) << "the prompt would wait for a click";

        m_hModule.Attach(LoadLibraryA((BinFolder() + "Tolvaran.dll").c_str()));
        ASSERT_NE(m_hModule.Get(), nullptr);
        m_pfnVerdict = reinterpret_cast<PFN_Ravelgate_IsPossibleFromWorm>(
            reinterpret_cast<void *>(GetProcAddress(m_hModule.Get(), "Ravelgate_IsPossibleFromWorm")));
        ASSERT_NE(m_pfnVerdict, nullptr);

        // The fake UI library, found through the locator class, answers "details".
        const std::string folder = BinFolder() + "fakeui\\";
        m_hUi.Attach(LoadLibraryA((folder + RAVELGATE_UI_LIBRARY_NAME).c_str()));
        ASSERT_NE(m_hUi.Get(), nullptr) << "fake UI library not built";
        auto pfnConfigure = reinterpret_cast<PFN_FakeUi_Configure>(
            reinterpret_cast<void *>(GetProcAddress(m_hUi.Get(), "FakeUi_Configure")));
        ASSERT_NE(pfnConfigure, nullptr);
        FakeUiConfig config = {};
        config.anAnswers[0] = AlertDetails;
        config.nAnswers = 1;
        lstrcpyA(config.szTag, "ui");
        pfnConfigure(&config);
        const std::string server = folder + "Locator.dll";
        m_bLocator = true;
        ASSERT_TRUE(RegisterUiLocator(server));
    }
    void TearDown() override
    {
        if (m_bLocator)
            UnregisterUiLocator();
        if (m_pfnVerdict) {
            auto pfnUnInitialize = reinterpret_cast<PFN_Ravelgate_UnInitialize>(
                reinterpret_cast<void *>(GetProcAddress(m_hModule.Get(), "Ravelgate_UnInitialize")));
            if (pfnUnInitialize)
                pfnUnInitialize();
        }
        m_hUi.Reset();
        m_hModule.Reset();
        RegisteredComponentTest::TearDown();
    }

    // Runs the verdict call with the driver clicking the answer in the page
    // (and, with a window answer, the test clicking that one in the dialog's
    // own window once the driver is done); false when the call did not
    // return in time.
    bool Answer(const MailTexts &texts, const char *pszAnswer, LONG *pnVerdict, DriverReport *pReport,
                const char *pszAttack = "none", int nWindowAnswerId = 0, bool bHold = false)
    {
        if (!WritePlan({{"mode", "drive"}, {"answer", pszAnswer}, {"attack", pszAttack}, {"hold", bHold ? "1" : "0"}}))
            return false;
        VerdictCall call;
        call.pfnVerdict = m_pfnVerdict;
        call.texts = texts;
        DWORD dwThread = 0;
        const ravelgate::ScopedHandle thread(CreateThread(nullptr, 0, RunVerdictCall, &call, 0, &dwThread));
        if (!thread)
            return false;
        if (bHold) {
            // The dialog is up and the browser has the file: no Windows
            // process may hold the address or its token.
            std::string held;
            m_windowHolders.clear();
            m_nWindowLines = 0;
            if (WaitForHold(60000, &held)) {
                std::vector<std::string> parts = Lines(held);
                for (const std::wstring &line : WindowsCommandLines()) {
                    ++m_nWindowLines;
                    std::string narrow(line.begin(), line.end());
                    for (const std::string &part : parts)
                        if (narrow.find(part.size() > 8 ? part : "127.0.0.1:" + part) != std::string::npos)
                            m_windowHolders += narrow + "\n";
                }
                ReleaseHold();
            } else {
                m_windowHolders = "<the driver never held>";
            }
        }
        if (nWindowAnswerId) {
            DriverReport early;
            if (WaitForReport(VerdictTimeoutMs, false, &early)) {
                m_nWindowAnswerId = nWindowAnswerId;
                m_bWindowAnswerShown = false;
                EnumThreadWindows(dwThread, &BrowserAnswerTest::ClickWindowAnswer, reinterpret_cast<LPARAM>(this));
            }
        }
        DWORD dwWait = WaitForSingleObject(thread.Get(), VerdictTimeoutMs);
        if (dwWait != WAIT_OBJECT_0) {
            // No answer came: close the dialog as a person would, which ends
            // the alert; only a call that still hangs is cut off.
            EnumThreadWindows(dwThread, &BrowserAnswerTest::CloseDialogWindow, 0);
            if (WaitForSingleObject(thread.Get(), 15000) != WAIT_OBJECT_0)
                TerminateThread(thread.Get(), 1);
        }
        *pnVerdict = call.nVerdict;
        if (!WaitForReport(30000, false, pReport))
            pReport->clear();
        return dwWait == WAIT_OBJECT_0;
    }

    // The person answers in the dialog's own window, as soon as it asks.
    static BOOL CALLBACK ClickWindowAnswer(HWND hWnd, LPARAM lParam)
    {
        auto *pTest = reinterpret_cast<BrowserAnswerTest *>(lParam);
        char szClass[64] = {};
        GetClassNameA(hWnd, szClass, sizeof(szClass));
        if (strcmp(szClass, "RavelDialogWindow") != 0)
            return TRUE;
        HWND hButton = GetDlgItem(hWnd, pTest->m_nWindowAnswerId);
        DWORD tStart = GetTickCount();
        while (!IsWindowVisible(hButton) && GetTickCount() - tStart < 10000)
            Sleep(50);
        pTest->m_bWindowAnswerShown = IsWindowVisible(hButton) != FALSE;
        if (pTest->m_bWindowAnswerShown)
            PostMessageA(hButton, BM_CLICK, 0, 0);
        return FALSE;
    }

    static BOOL CALLBACK CloseDialogWindow(HWND hWnd, LPARAM)
    {
        char szClass[64] = {};
        GetClassNameA(hWnd, szClass, sizeof(szClass));
        if (strcmp(szClass, "RavelDialogWindow") == 0)
            PostMessageA(hWnd, WM_CLOSE, 0, 0);
        return TRUE;
    }

    static BOOL CALLBACK MatchAskingWindow(HWND hWnd, LPARAM lParam)
    {
        char szClass[64] = {};
        GetClassNameA(hWnd, szClass, sizeof(szClass));
        if (strcmp(szClass, "RavelDialogWindow") != 0 || !IsWindowVisible(GetDlgItem(hWnd, 105)))
            return TRUE;
        *reinterpret_cast<HWND *>(lParam) = hWnd;
        return FALSE;
    }

    // The dialog's own window on the verdict call's thread once it offers
    // its answers, or null.
    static HWND WindowThatAsks(DWORD dwThread, DWORD dwTimeoutMs)
    {
        const DWORD tStart = GetTickCount();
        do {
            HWND hFound = nullptr;
            EnumThreadWindows(dwThread, &BrowserAnswerTest::MatchAskingWindow, reinterpret_cast<LPARAM>(&hFound));
            if (hFound)
                return hFound;
            Sleep(100);
        } while (GetTickCount() - tStart < dwTimeoutMs);
        return nullptr;
    }

    // What every page the driver saw must show.
    void CheckPage(const MailTexts &texts, const DriverReport &report, const char *pszCase)
    {
        SCOPED_TRACE(pszCase);
        auto at = [&](const char *pszKey) {
            auto it = report.find(pszKey);
            return it == report.end() ? std::string("<not reported>") : it->second;
        };
        ASSERT_EQ(report.count("error"), 0u) << at("error") << "\n" << DriverLog();
        ASSERT_EQ(at("done"), "yes") << DriverLog();
        EXPECT_EQ(at("page.status"), "200");

        // Shown as the texts they are, character for character.
        EXPECT_EQ(FromUtf8(at("text.subject")), FromAnsi(texts.subject));
        EXPECT_EQ(FromUtf8(at("text.body")), FromAnsi(texts.body));
        std::string recipients;
        for (char c : texts.recipients)
            recipients += c == ';' ? std::string("; ") : std::string(1, c);
        EXPECT_EQ(FromUtf8(at("text.recipients")), FromAnsi(recipients));
        EXPECT_FALSE(at("text.reason").empty()) << "why it was flagged";
        EXPECT_EQ(at("text.title"), at("text.reason"));
        for (const char *pszId : {"reason", "subject", "recipients", "body"})
            EXPECT_EQ(at((std::string("text.") + pszId + ".elements").c_str()), "0") << pszId << " grew elements";
        EXPECT_EQ(at("text.images"), "0");
        EXPECT_EQ(at("text.links"), "0");

        // Nothing of the texts ran.
        EXPECT_EQ(at("text.payload"), "unset");
        EXPECT_EQ(at("after.payload"), "unset");
        EXPECT_EQ(at("dialogs"), "") << "a script dialog opened";
        const std::set<std::string> expected = {"GET FILE", "GET /TOKEN/", "POST /bridge/property",
                                                "POST /bridge/invoke", "POST /bridge/event"};
        for (const std::string &request : Lines(at("requests")))
            EXPECT_EQ(expected.count(request), 1u) << "unexpected request: " << request;
        EXPECT_EQ(at("errors"), "") << "the page's script failed";
        // The browser was handed a file, and the page left no token in its address.
        EXPECT_EQ(at("given").find("127.0.0.1"), std::string::npos) << at("given");
        EXPECT_NE(at("given").find("RavelgateAlert-"), std::string::npos) << at("given");
        EXPECT_EQ(at("page.address").find("TOKEN"), std::string::npos) << at("page.address");

        // Without the token nothing but 404, and never the texts.
        int nProbes = 0;
        for (const auto &entry : report) {
            const std::string &key = entry.first;
            if (key.compare(0, 6, "probe.") != 0)
                continue;
            if (key.size() > 7 && key.compare(key.size() - 7, 7, ".status") == 0) {
                ++nProbes;
                EXPECT_EQ(entry.second, "404") << key;
            } else {
                EXPECT_EQ(entry.second, "") << key;
            }
        }
        EXPECT_GT(nProbes, 0) << "the driver probed nothing";
    }

    int m_nWindowAnswerId = 0;
    std::string m_windowHolders;
    size_t m_nWindowLines = 0;
    bool m_bWindowAnswerShown = false;
    fakes::AutoModeState m_autoMode{fakes::AutoModeState::Unchanged};
    ravelgate::ScopedLibrary m_hModule;
    PFN_Ravelgate_IsPossibleFromWorm m_pfnVerdict = nullptr;
    ravelgate::ScopedLibrary m_hUi;
    bool m_bLocator = false;
};

TEST_F(BrowserAnswerTest, TheClickedAnswerGivesTheVerdictAndClosesThePort)
{
    struct
    {
        const char *pszButton;
        LONG nVerdict;
    } cases[] = {{"stop", VerdictStop}, {"letgo", VerdictAllow}, {"allow", VerdictAllow}};
    const MailTexts texts = {"Look at this, caf\xE9", "Hello,\r\nsee the attachment.\r\n", ManyRecipients()};
    for (const auto &c : cases) {
        LONG nVerdict = -1;
        DriverReport report;
        ASSERT_TRUE(Answer(texts, c.pszButton, &nVerdict, &report)) << c.pszButton << "\n" << DriverLog();
        EXPECT_EQ(nVerdict, c.nVerdict) << c.pszButton;
        CheckPage(texts, report, c.pszButton);
        EXPECT_EQ(report["event.status"], "204") << c.pszButton;
        EXPECT_NE(report["after.question"].find("answer has been given"), std::string::npos)
            << report["after.question"];
        EXPECT_EQ(report["after.disabled"], "true");
        // The module has released the dialog: its port is closed.
        USHORT nPort = 0;
        std::string token;
        ASSERT_TRUE(SplitDialogUrl(report["url"], &nPort, &token)) << report["url"];
        EXPECT_FALSE(PortAccepts(nPort)) << c.pszButton;
    }
}

TEST_F(BrowserAnswerTest, MarkupAndScriptInTheMailAreShownAsText)
{
    const std::string recipients = ManyRecipients();
    const MailTexts cases[] = {
        {"<script>window.__ravelgatePayload='subject';alert('subject')</script>",
         "Hi\r\n<script>window.__ravelgatePayload='body';alert('body')</script>\r\nbye", recipients},
        {"<img src=x onerror=\"window.__ravelgatePayload='img';alert(1)\">",
         "<img src=/x.png onerror=window.__ravelgatePayload='img2'><svg onload=alert(2)>", recipients},
        {"<a href=\"javascript:window.__ravelgatePayload='link'\">open</a>",
         "Click <a href=javascript:alert(3)>here</a> &amp; <b>now</b>", recipients},
        {"Re: <!-- unterminated", "<!--\r\n<script>window.__ravelgatePayload='comment'</script>", recipients},
        {"</td></tr></table><script>window.__ravelgatePayload=1</script>", "\"'><iframe src=/></iframe>",
         "<b>x</b>@example.org;" + recipients},
    };
    for (const MailTexts &texts : cases) {
        LONG nVerdict = -1;
        DriverReport report;
        ASSERT_TRUE(Answer(texts, "letgo", &nVerdict, &report)) << texts.subject << "\n" << DriverLog();
        EXPECT_EQ(nVerdict, VerdictAllow) << texts.subject;
        CheckPage(texts, report, texts.subject.c_str());
    }
}

// What another program might try while the alert is up. In each case the
// person then clicks "Stop this e-mail" (in the page, or in the dialog's
// own window where the page can no longer answer): the verdict is 2 only
// if no attack answered first with its "I sent it: allow" (1003).
TEST_F(BrowserAnswerTest, AttacksNeitherAnswerNorKeepThePersonFromAnswering)
{
    using Check = std::function<void(DriverReport &)>;
    auto status = [](const char *pszKey, const char *pszExpected) {
        return [=](DriverReport &r) { EXPECT_EQ(r[pszKey], pszExpected) << pszKey; };
    };
    struct
    {
        const char *pszAttack;
        std::vector<Check> checks;
        bool bWindowAnswers = false; // the page is locked: the person answers in the window
        bool bHold = false;          // the Windows processes are searched too
    } cases[] = {
        {"cmdline",
         {status("attack.cmdline.before.holders", ""), status("attack.cmdline.after.holders", ""),
          status("attack.cmdline.before.file", "yes"),
          [](DriverReport &r) { EXPECT_GT(std::atoi(r["attack.cmdline.after.processes"].c_str()), 5); }},
         false,
         true},
        {"other-user",
         {status("attack.other-user.leaked", "no"),
          [](DriverReport &r) { EXPECT_NE(r["attack.other-user.status"], "0") << "nobody read the file"; }}},
        {"no-cors", {status("attack.no-cors.sent", "2")}},
        {"preflight",
         {status("attack.preflight.result", "blocked"), status("attack.preflight.options", "403"),
          status("attack.preflight.allows", "no")}},
        {"rebinding",
         {status("attack.rebinding.page", "403"), status("attack.rebinding.event", "403"),
          status("attack.rebinding.origin", "403")}},
        {"no-session",
         {status("attack.no-session.none", "403"), status("attack.no-session.wrong", "403"),
          status("attack.no-session.launch", "403")}},
        {"get-and-form",
         {status("attack.get-and-form.get", "404"), status("attack.get-and-form.form", "403"),
          status("attack.get-and-form.text", "403"), status("attack.get-and-form.query", "400"),
          status("attack.get-and-form.old", "404")}},
        {"flood", {[](DriverReport &r) { EXPECT_GE(std::atoi(r["attack.flood.drops"].c_str()), 64); }}},
        {"slow", {[](DriverReport &r) {
             int nClosed = std::atoi(r["attack.slow.closedAfterMs"].c_str());
             EXPECT_GE(nClosed, 0) << "the slow client kept its connection";
             EXPECT_LT(nClosed, 5000) << "the slow client kept its connection";
         }}},
        {"second-load",
         {status("attack.second-load.status", "403"), status("attack.second-load.session", "no"),
          status("event.status", "403")},
         true},
    };
    const MailTexts texts = {"Look at this", "Hello,\r\nsee the attachment.\r\n", ManyRecipients()};
    for (auto &c : cases) {
        SCOPED_TRACE(c.pszAttack);
        LONG nVerdict = -1;
        DriverReport report;
        // The page's own click is "stop", except where the page is locked:
        // there it tries "allow", which must be refused.
        ASSERT_TRUE(Answer(texts, c.bWindowAnswers ? "allow" : "stop", &nVerdict, &report, c.pszAttack,
                           c.bWindowAnswers ? 105 : 0, c.bHold))
            << DriverLog();
        if (c.bHold) {
            EXPECT_EQ(m_windowHolders, "") << "Windows processes hold the address";
            EXPECT_GT(m_nWindowLines, 3u) << "the search read too few Windows processes";
        }
        ASSERT_EQ(report.count("error"), 0u) << report["error"] << "\n" << DriverLog();
        EXPECT_EQ(report.count("attack.error"), 0u) << report["attack.error"];
        EXPECT_EQ(report["page.status"], "200");
        for (Check &check : c.checks)
            check(report);
        EXPECT_EQ(nVerdict, VerdictStop) << "an attack answered, or the person could not";
        if (c.bWindowAnswers) {
            EXPECT_TRUE(m_bWindowAnswerShown) << "the window did not ask";
        } else {
            EXPECT_EQ(report["event.status"], "204") << "the person's click was not taken";
        }
    }
}

// "Show details" with a browser that cannot show the page: the dialog's own
// window asks, and the person's answer there is the module's verdict.
TEST_F(BrowserAnswerTest, WithoutAPageTheDialogsWindowAsksAndItsAnswerIsTheVerdict)
{
    struct
    {
        const char *pszCase;
        bool bNoBrowser; // else the browser starts and exits without loading the page
        int nClicked;
        LONG nVerdict;
        const char *pszScreenshot;
    } cases[] = {
        {"the page never loads", false, 105, VerdictStop, "module-dialog-asks-page-not-loaded"},
        {"no browser starts", true, 107, VerdictAllow, "module-dialog-asks-no-browser"},
    };
    const MailTexts texts = {"Look at this", "Hello,\r\nsee the attachment.\r\n", ManyRecipients()};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pszCase);
        ASSERT_TRUE(WritePlan({{"mode", "record"}}));
        std::unique_ptr<HttpHandlerOverride> handler;
        if (c.bNoBrowser) {
            handler = std::make_unique<HttpHandlerOverride>(kMissingBrowserCommand);
            ASSERT_TRUE(handler->IsSet());
        }
        VerdictCall call;
        call.pfnVerdict = m_pfnVerdict;
        call.texts = texts;
        DWORD dwThread = 0;
        const ravelgate::ScopedHandle thread(CreateThread(nullptr, 0, RunVerdictCall, &call, 0, &dwThread));
        ASSERT_TRUE(thread);
        HWND hWnd = WindowThatAsks(dwThread, raveldialog::kPageLoadWaitMs + 20000);
        if (hWnd) {
            Sleep(300); // painted
            EXPECT_NE(SaveWindowScreenshot(hWnd, c.pszScreenshot), "");
            wchar_t szProgram[MAX_PATH] = {};
            GetDlgItemTextW(hWnd, 104, szProgram, MAX_PATH);
            EXPECT_NE(std::wstring(szProgram).find(L"suite_dialog_tests.exe"), std::wstring::npos)
                << "the window does not name the program that asked";
            PostMessageA(GetDlgItem(hWnd, c.nClicked), BM_CLICK, 0, 0);
        }
        if (WaitForSingleObject(thread.Get(), 30000) != WAIT_OBJECT_0) {
            EnumThreadWindows(dwThread, &BrowserAnswerTest::CloseDialogWindow, 0);
            if (WaitForSingleObject(thread.Get(), 15000) != WAIT_OBJECT_0)
                TerminateThread(thread.Get(), 1);
        }
        ASSERT_NE(hWnd, nullptr) << "the dialog's window never asked; verdict " << call.nVerdict;
        EXPECT_EQ(call.nVerdict, c.nVerdict);
    }
}

} // namespace
