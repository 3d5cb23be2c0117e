// One alert on screen at a time across processes: a second process that
// must alert while the first alert is up shows its own only after the
// first one was answered.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <ravelgate/ravelgate.h>

#include "slide_test_support.h"
#include "two_process_alerts.h"

namespace {

using slidetest::BinFolder;

constexpr const char *ParentShownEvent = "RavelgateSlideTestParentShown";
constexpr const char *ChildWaitingEvent = "RavelgateSlideTestChildWaiting";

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

    const slidetest::TwoProcessAlerts alerts =
        slidetest::AlertBesideChildProcess(ui, sLog, ParentShownEvent, ChildWaitingEvent, "first process");
    ASSERT_TRUE(alerts.bEventsMade);
    ASSERT_TRUE(alerts.bChildStarted) << GetLastError();
    EXPECT_EQ(alerts.nVerdict, VerdictStop);
    ASSERT_TRUE(alerts.bChildEnded);
    EXPECT_EQ(alerts.dwChildExit, static_cast<DWORD>(VerdictAllow));

    const std::vector<std::string> expected = {"parent shown", "child waiting", "parent answered", "child shown",
                                               "child answered"};
    EXPECT_EQ(alerts.log, expected);

    DeleteFileA(sLog.c_str());
    html.reset();
    CoUninitialize();
}

} // namespace
