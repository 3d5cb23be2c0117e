// The process keeps its alert mutex handle from one alert to the next: an
// alert after earlier ones, and one after the handle was closed and made
// again, still waits for another process's alert to be answered.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <ravelgate/ravelgate.h>

#include "alerting/process_alert_mutex.h"
#include "alerting/worm_alert.h"
#include "slide_test_support.h"
#include "support/unique_resource.h"

namespace {

using slidetest::BinFolder;

constexpr const char *ParentShownEvent = "RavelgateKeptMutexParentShown";
constexpr const char *ChildWaitingEvent = "RavelgateKeptMutexChildWaiting";

int ShowOneAlert(const char *pszSubject)
{
    EmailInfo info;
    std::memset(&info, 0, sizeof info);
    std::string subject(pszSubject);
    info.pszSubject = &subject[0];
    const DetectionSettings settings = {1, 0, 1, 1, 2, 3, 1, 10};
    WormAlert alert;
    alert.Init(&info, &settings, ReasonSimilarMails);
    const int nVerdict = alert.Show();
    std::free(info.pszAlertCaption);
    return nVerdict;
}

bool AlertMutexExists()
{
    return ravelgate::ScopedHandle(OpenMutexA(SYNCHRONIZE, FALSE, AlertMutexName)).IsValid();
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
        DeleteFileA(m_log.c_str());
        const ravelgate::ScopedHandle parentShown(CreateEventA(nullptr, TRUE, FALSE, ParentShownEvent));
        const ravelgate::ScopedHandle childWaiting(CreateEventA(nullptr, TRUE, FALSE, ChildWaitingEvent));
        FakeUiConfig config = slidetest::FakeUi::Answering(AlertStop);
        config.dwDelayMs = 700;
        lstrcpyA(config.szGateEvent, ChildWaitingEvent);
        lstrcpyA(config.szShownEvent, ParentShownEvent);
        lstrcpyA(config.szLogPath, m_log.c_str());
        lstrcpyA(config.szTag, "parent");
        m_ui.Configure(config);

        std::string command = "\"" + BinFolder() + "\\slide_alert_child.exe\" \"" + m_log + "\" " + ParentShownEvent +
                              " " + ChildWaitingEvent;
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        std::vector<std::string> lines;
        if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            ADD_FAILURE() << "child not started: " << GetLastError();
        } else {
            const ravelgate::ScopedHandle process(pi.hProcess);
            const ravelgate::ScopedHandle thread(pi.hThread);
            EXPECT_EQ(ShowOneAlert("this process"), VerdictStop);
            EXPECT_EQ(WaitForSingleObject(process.Get(), 60000), WAIT_OBJECT_0);
            DWORD dwChild = 0;
            GetExitCodeProcess(process.Get(), &dwChild);
            EXPECT_EQ(dwChild, static_cast<DWORD>(VerdictAllow));
            std::istringstream in(slidetest::ReadFileText(m_log));
            for (std::string line; std::getline(in, line);)
                lines.push_back(line);
        }
        return lines;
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
    EXPECT_EQ(ShowOneAlert("first"), VerdictAllow);
    EXPECT_EQ(ShowOneAlert("second"), VerdictAllow);
    EXPECT_TRUE(AlertMutexExists()) << "the handle was not kept";
    EXPECT_EQ(AlertBesideAnotherProcess(), inTurn) << "with the kept handle";

    // Closed as Ravelgate_UnInitialize closes it, the mutex is gone with
    // the last handle; the next alert makes it again.
    CloseProcessAlertMutex();
    EXPECT_FALSE(AlertMutexExists()) << "the handle stayed open";
    EXPECT_EQ(AlertBesideAnotherProcess(), inTurn) << "with the handle made again";
}

} // namespace
