// One alert on screen at a time across processes: a second process that
// must alert while the first alert is up shows its own only after the
// first one was answered.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <ravelgate/ravelgate.h>

#include "alerting/worm_alert.h"
#include "slide_test_support.h"
#include "support/unique_resource.h"

namespace {

using slidetest::BinFolder;

// Both names go to the child on its command line. They contain no spaces, which is why they can
// stand there unquoted.
constexpr const char *ParentShownEvent = "RavelgateSlideTestParentShown";
constexpr const char *ChildWaitingEvent = "RavelgateSlideTestChildWaiting";

// getline drops the newline and yields no extra entry for a final one: "a\nb\n" gives two lines,
// not three.
std::vector<std::string> Lines(const std::string &sText)
{
    std::vector<std::string> lines;
    std::istringstream in(sText);
    for (std::string sLine; std::getline(in, sLine);)
        lines.push_back(sLine);
    return lines;
}

TEST(AlertSerialisation, SecondProcessAlertsOnlyAfterTheFirstWasAnswered)
{
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    slidetest::LocatorRegistration::RemoveAll();
    slidetest::LocatorRegistration reg(BinFolder() + "\\fakeui\\Locator.DLL");
    std::unique_ptr<fakes::FakeHtmlDialogServer> html(new fakes::FakeHtmlDialogServer(slidetest::RefusingHtml()));
    slidetest::FakeUi ui;
    ASSERT_TRUE(ui.Loaded());
    slidetest::ModuleGlobalsScope globals;

    char szTemp[MAX_PATH] = {};
    GetTempPathA(sizeof szTemp, szTemp);
    const std::string sLog = std::string(szTemp) + "slide_serialisation.log";
    // The log is appended to, so lines left from an earlier run would come first and spoil the
    // comparison.
    DeleteFileA(sLog.c_str());

    // Both events are manual-reset and start unsignalled, so a signal set before the other side
    // waits is not lost. They must exist before the child starts, since it only opens them and
    // exits with 93 if it cannot.
    const ravelgate::ScopedHandle parentShown(CreateEventA(nullptr, TRUE, FALSE, ParentShownEvent));
    const ravelgate::ScopedHandle childWaiting(CreateEventA(nullptr, TRUE, FALSE, ChildWaitingEvent));
    ASSERT_TRUE(parentShown);
    ASSERT_TRUE(childWaiting);

    // Our alert stays up until the child is about to alert, and a while
    // longer so that it is blocked on the mutex.
    FakeUiConfig config = slidetest::FakeUi::Answering(AlertStop);
    config.dwDelayMs = 700;
    lstrcpyA(config.szGateEvent, ChildWaitingEvent);
    lstrcpyA(config.szShownEvent, ParentShownEvent);
    lstrcpyA(config.szLogPath, sLog.c_str());
    lstrcpyA(config.szTag, "parent");
    ui.Configure(config);

    std::string sCommand =
        "\"" + BinFolder() + "\\slide_alert_child.exe\" \"" + sLog + "\" " + ParentShownEvent + " " + ChildWaitingEvent;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // The child is started before our alert because Show() does not return until the alert is
    // answered. Until then the child waits for ParentShownEvent. CreateProcessA takes a non-const
    // command line, hence the pointer into the string.
    ASSERT_TRUE(CreateProcessA(nullptr, &sCommand[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        << GetLastError();
    const ravelgate::ScopedHandle process(pi.hProcess);
    const ravelgate::ScopedHandle thread(pi.hThread);

    int nVerdict = 0;
    {
        EmailInfo info;
        // Zeroing makes pszAlertCaption start as null, so the free below is valid even if no
        // caption was set.
        std::memset(&info, 0, sizeof info);
        char szSubject[] = "first process";
        info.pszSubject = szSubject;
        const DetectionSettings settings = {1, 0, 1, 1, 2, 3, 1, 10};
        WormAlert alert;
        alert.Init(&info, &settings, ReasonSimilarMails);
        nVerdict = alert.Show();
        std::free(info.pszAlertCaption);
    }
    // The two processes are given different answers, Stop here and Allow in the child, so a
    // mixed-up verdict would show.
    EXPECT_EQ(nVerdict, VerdictStop);

    // The exit code is final only once the process has ended. A value of 90 or more would name the
    // setup step that failed in the child.
    ASSERT_EQ(WaitForSingleObject(process.Get(), 60000), WAIT_OBJECT_0);
    DWORD dwChild = 0;
    GetExitCodeProcess(process.Get(), &dwChild);
    EXPECT_EQ(dwChild, static_cast<DWORD>(VerdictAllow));

    // "child waiting" before "parent answered" shows that the child came while our alert was up;
    // "child shown" after it shows that the child was held back.
    const std::vector<std::string> expected = {"parent shown", "child waiting", "parent answered", "child shown",
                                               "child answered"};
    EXPECT_EQ(Lines(slidetest::ReadFileText(sLog)), expected);

    DeleteFileA(sLog.c_str());
    // The fake server is released by hand because it must go before COM is shut down on this
    // thread.
    html.reset();
    CoUninitialize();
}

} // namespace
