// The launch file and the page's load: the file is the user's alone and goes
// once the page loads, a second load locks the bridge, the window asks when
// no page can answer, and "Open it again" sends the browser to a new address.
#include "suite_dialog/dialog_component_fixture.h"

#include <thread>

#include <aclapi.h>
#include <sddl.h>

#include "common/screenshot.h"

namespace dialogtest {
namespace {

TEST_F(DialogComponentTest, TheLaunchFileIsTheUsersAloneAndGoesOnceThePageLoads)
{
    OpenDialog();
    const std::string file = WindowsPathOf(m_launch["file"]);
    ASSERT_NE(GetFileAttributesA(file.c_str()), INVALID_FILE_ATTRIBUTES) << file;
    EXPECT_NE(m_launch["given"].find(m_launch["file"]), std::string::npos) << "the browser got the file";
    EXPECT_EQ(m_launch["given"].find(m_token), std::string::npos) << "the browser got the token";
    // In the user's own temporary folder.
    char szTemp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, szTemp);
    const std::string name = file.substr(file.find_last_of('\\') + 1);
    EXPECT_EQ(name.compare(0, 15, "RavelgateAlert-"), 0) << name;
    EXPECT_NE(GetFileAttributesA((std::string(szTemp) + name).c_str()), INVALID_FILE_ATTRIBUTES)
        << name << " not in " << szTemp;

    // Its access list: the user, and nobody else, not even by inheritance.
    ScopedLocalMemory descriptor;
    PACL pAcl = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoA(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &pAcl,
                                    nullptr, descriptor.Receive()),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(pAcl, nullptr) << "no access list means everyone";
    ScopedHandle token;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive()));
    BYTE abUser[256] = {};
    DWORD cbUser = 0;
    ASSERT_TRUE(GetTokenInformation(token.Get(), TokenUser, abUser, sizeof(abUser), &cbUser));
    PSID pUser = reinterpret_cast<TOKEN_USER *>(abUser)->User.Sid;
    // Wine reads the access list back from the Unix mode, with the system's
    // own account beside the user's; anyone else would be a leak.
    BYTE abSystem[SECURITY_MAX_SID_SIZE] = {};
    DWORD cbSystem = sizeof(abSystem);
    ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, abSystem, &cbSystem));
    bool bUser = false;
    for (WORD i = 0; i < pAcl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE *pAce = nullptr;
        ASSERT_TRUE(GetAce(pAcl, i, reinterpret_cast<void **>(&pAce)));
        PSID pSid = reinterpret_cast<PSID>(&pAce->SidStart);
        if (pAce->Header.AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        bUser = bUser || EqualSid(pSid, pUser);
        char *pszSid = nullptr;
        ConvertSidToStringSidA(pSid, &pszSid);
        EXPECT_TRUE(EqualSid(pSid, pUser) || EqualSid(pSid, abSystem)) << "allowed to " << (pszSid ? pszSid : "?");
        LocalFree(pszSid);
    }
    EXPECT_TRUE(bUser) << "the user may not read the file";
    descriptor.Reset();
    // What Wine made of it: no access for other accounts.
    ASSERT_FALSE(m_launch["file.mode"].empty());
    EXPECT_EQ(std::stoi(m_launch["file.mode"], nullptr, 8) & 07, 0) << "mode " << m_launch["file.mode"];

    // Once the page has loaded nobody needs the address again.
    LoadPage();
    EXPECT_TRUE(PumpUntil([&] { return GetFileAttributesA(file.c_str()) == INVALID_FILE_ATTRIBUTES; }, 5000))
        << "the file outlived the page's load";

    // A dialog whose page never loads takes its file away when it ends.
    m_dialog.Reset();
    OpenDialog();
    const std::string unused = WindowsPathOf(m_launch["file"]);
    ASSERT_NE(GetFileAttributesA(unused.c_str()), INVALID_FILE_ATTRIBUTES);
    m_dialog.Reset();
    EXPECT_EQ(GetFileAttributesA(unused.c_str()), INVALID_FILE_ATTRIBUTES) << "left behind by the released dialog";
}

TEST_F(DialogComponentTest, ASecondLoadLocksTheBridgeAndTheWindowAsks)
{
    m_info->texts[2002] = L"subject";
    OpenDialog();
    LoadPage();
    HWND hStop = GetDlgItem(m_hWnd, 105);
    ASSERT_NE(hStop, nullptr);
    EXPECT_FALSE(IsWindowVisible(hStop)) << "the window answers only when the page cannot";

    HttpReply again = Exchange(m_nPort, "GET", Target(""));
    EXPECT_EQ(again.nStatus, 403);
    EXPECT_NE(again.sBody.find("opened before"), std::string::npos) << again.sBody;
    EXPECT_EQ(SessionOfPage(again.sBody), "") << "a second session was handed out";
    // From now on the bridge takes nothing, not even from the first page.
    for (const char *pszPath : {"/bridge/event", "/bridge/property"}) {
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
    const DWORD dwAskedWithin = raveldialog::kPageLoadWaitMs + 10000;
    struct
    {
        const char *pszCase;
        bool bNoBrowser; // the browser's command names no program
        bool bLatePage;  // the page loads after the window asked, and answers
        int nClicked;    // the window's button clicked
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
            HttpHandlerOverride handler(kMissingBrowserCommand);
            ASSERT_TRUE(handler.IsSet());
            ASSERT_TRUE(WritePlan({{"mode", "record"}}));
            NewDialog();
            DWORD dwCookie = 0;
            ASSERT_EQ(m_dialog->SetEventSink(m_sink.Get(), &dwCookie), S_OK);
            ScopedBstr caption(SysAllocString(L"Ravelgate alert"));
            VARIANT extra;
            VariantInit(&extra);
            ASSERT_EQ(m_dialog->Create(8, caption.Get(), 0x80C80000, 0, 0, 460, 400, extra), S_OK);
            m_hWnd = FindDialogWindow();
            ASSERT_NE(m_hWnd, nullptr);
            ScopedBstr url(Bstr(L"vxp://" + FromAnsi(m_ravelpack) + L"::Ravelgate.html"));
            EXPECT_EQ(m_dialog->Navigate(url.Get()), S_OK) << "the dialog gave up instead of asking";
            hStop = GetDlgItem(m_hWnd, 105);
            EXPECT_TRUE(IsWindowVisible(hStop)) << "no browser: the window asks at once";
        } else {
            OpenDialog();
            if (HasFatalFailure())
                return;
            hStop = GetDlgItem(m_hWnd, 105);
            EXPECT_FALSE(IsWindowVisible(hStop)) << "the window asked before the browser had its time";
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
            EXPECT_FALSE(IsWindowEnabled(GetDlgItem(m_hWnd, 105))) << "the window still offers its answers";
        }
        SendMessageW(GetDlgItem(m_hWnd, c.nClicked), BM_CLICK, 0, 0);
        ASSERT_EQ(m_sink->events.size(), 1u);
        EXPECT_EQ(m_sink->events[0].adwArgs[6], c.dwAnswer);
        if (!c.bNoBrowser) {
            EXPECT_TRUE(PumpUntil([&] { return !PortAccepts(m_nPort); }, 5000)) << "the port stayed open";
        }
        m_dialog.Reset();
    }
}

TEST_F(DialogComponentTest, OpenItAgainSendsTheBrowserToANewAddress)
{
    OpenDialog();
    ASSERT_TRUE(WritePlan({{"mode", "record"}}));
    SendMessageW(GetDlgItem(m_hWnd, 101), BM_CLICK, 0, 0);
    DriverReport report;
    ASSERT_TRUE(WaitForReport(30000, true, &report)) << DriverLog();
    USHORT nPort = 0;
    std::string token;
    ASSERT_TRUE(SplitDialogUrl(report["url"], &nPort, &token)) << report["url"];
    EXPECT_EQ(nPort, m_nPort) << "the same server";
    EXPECT_NE(token, m_token) << "a new launch token";
    EXPECT_NE(report["file"], m_launch["file"]) << "a new file";
    EXPECT_EQ(GetFileAttributesA(WindowsPathOf(m_launch["file"]).c_str()), INVALID_FILE_ATTRIBUTES)
        << "the first file outlived its address";
    // The address never loaded is dead; the new one opens the page.
    EXPECT_EQ(Exchange(m_nPort, "GET", Target("")).nStatus, 404);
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
    SendMessageW(GetDlgItem(m_hWnd, 101), BM_CLICK, 0, 0);
    DriverReport report;
    ASSERT_TRUE(WaitForReport(30000, true, &report)) << DriverLog();
    ASSERT_NE(report["file"], m_launch["file"]) << "no new launch file";
    EXPECT_NE(GetFileAttributesA(WindowsPathOf(report["file"]).c_str()), INVALID_FILE_ATTRIBUTES)
        << "the first page's load report took the second launch file away";
    EXPECT_EQ(GetFileAttributesA(WindowsPathOf(m_launch["file"]).c_str()), INVALID_FILE_ATTRIBUTES)
        << "the first launch file outlived its page's load";
}

} // namespace
} // namespace dialogtest
