// The process keeps its alert mutex handle from one alert to the next: an
// alert after earlier ones, and one after the handle was closed and made
// again, still waits for another process's alert to be answered.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <ravelgate/ravelgate.h>

#include "alerting/process_alert_mutex.h"
#include "slide_test_support.h"
#include "two_process_alerts.h"
#include "support/unique_resource.h"

using namespace ravelgate;

namespace {

using slidetest::BinFolder;

constexpr const char *ParentShownEvent = "RavelgateKeptMutexParentShown";
constexpr const char *ChildWaitingEvent = "RavelgateKeptMutexChildWaiting";

using slidetest::ShowSimilarMailsAlert;

bool AlertMutexExists()
{
    return ravelgate::ScopedHandle(OpenMutexA(SYNCHRONIZE, FALSE, kAlertMutexName)).IsValid();
}

class KeptAlertMutex : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        slidetest::LocatorRegistration::RemoveAll();
        m_locator.reset(new slidetest::LocatorRegistration(BinFolder() + "\\fakeui\\Locator.DLL"));
        m_html.reset(new fakes::FakeHtmlDialogServer(slidetest::RefusingHtml()));
        ASSERT_TRUE(m_ui.Loaded());
        m_globals.reset(new slidetest::ModuleGlobalsScope);
        char szTemp[MAX_PATH] = {};
        GetTempPathA(sizeof szTemp, szTemp);
        m_log = std::string(szTemp) + "kept_alert_mutex.log";
    }
    void TearDown() override
    {
        CloseProcessAlertMutex();
        DeleteFileA(m_log.c_str());
        m_globals.reset();
        m_html.reset();
        m_locator.reset();
        CoUninitialize();
    }

    // Our alert is up until a second process is about to alert, and a
    // while longer so that it waits on the mutex; the log says in which
    // order the two alerts came and went.
    std::vector<std::string> AlertBesideAnotherProcess()
    {
        const slidetest::TwoProcessAlerts alerts =
            slidetest::AlertBesideChildProcess(m_ui, m_log, ParentShownEvent, ChildWaitingEvent, "this process");
        if (!alerts.bChildStarted) {
            ADD_FAILURE() << "child not started: " << GetLastError();
            return alerts.log;
        }
        EXPECT_EQ(alerts.nVerdict, VerdictStop);
        EXPECT_TRUE(alerts.bChildEnded);
        EXPECT_EQ(alerts.dwChildExit, static_cast<DWORD>(VerdictAllow));
        return alerts.log;
    }

    slidetest::FakeUi m_ui;
    std::unique_ptr<slidetest::LocatorRegistration> m_locator;
    std::unique_ptr<fakes::FakeHtmlDialogServer> m_html;
    std::unique_ptr<slidetest::ModuleGlobalsScope> m_globals;
    std::string m_log;
};

TEST_F(KeptAlertMutex, AlertsOfTwoProcessesStillComeOneAfterTheOther)
{
    const std::vector<std::string> inTurn = {"parent shown", "child waiting", "parent answered", "child shown",
                                             "child answered"};
    ASSERT_FALSE(AlertMutexExists()) << "another process holds the alert mutex";

    // Two alerts of our own first: the handle is made once and kept.
    m_ui.Configure(slidetest::FakeUi::Answering(AlertAllow));
    EXPECT_EQ(ShowSimilarMailsAlert("first"), VerdictAllow);
    EXPECT_EQ(ShowSimilarMailsAlert("second"), VerdictAllow);
    EXPECT_TRUE(AlertMutexExists()) << "the handle was not kept";
    EXPECT_EQ(AlertBesideAnotherProcess(), inTurn) << "with the kept handle";

    // Closed as Ravelgate_UnInitialize closes it, the mutex is gone with
    // the last handle; the next alert makes it again.
    CloseProcessAlertMutex();
    EXPECT_FALSE(AlertMutexExists()) << "the handle stayed open";
    EXPECT_EQ(AlertBesideAnotherProcess(), inTurn) << "with the handle made again";
}

} // namespace
