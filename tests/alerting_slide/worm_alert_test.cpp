// The alert coordinator: texts by reason from the real resource library,
// the caption kept in the e-mail record, the presenters and the verdict,
// and the alert mutex held only while the alert is up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <ravelgate/ravelgate.h>

#include "alerting/worm_alert.h"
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

// Runs the alert coordinator against a fake slide library and a fake HTML dialog, and checks the
// texts, the stored caption, the verdict and the alert mutex. Each test passes an e-mail record,
// settings and a reason to Init, calls Show and then looks at the verdict or at what the fakes and
// the record hold. The fixture starts without a usable presenter, so a test adds one by
// registering the locator or by replacing the HTML options before Show.
bool AlertMutexFree();

// An e-mail record whose subject is a heap text, as the module's own are.
class Email
{
public:
    explicit Email(const std::string &sSubject, INT32 nRecipients = 12)
    {
        std::memset(&m_info, 0, sizeof m_info);
        m_info.pszSubject = _strdup(sSubject.c_str());
        m_info.nSubjectLen = static_cast<UINT32>(sSubject.size());
        m_info.nRecipients = nRecipients;
    }
    ~Email()
    {
        std::free(m_info.pszSubject);
        // Frees whatever caption the record holds last, so one stored by a test or by the
        // coordinator must be C runtime heap text.
        std::free(m_info.pszAlertCaption);
    }
    EmailInfo *Get() { return &m_info; }
    // A null caption reads as "(none)" and a stored empty one as "", so a test can tell the two
    // apart.
    std::string Caption() const { return m_info.pszAlertCaption ? m_info.pszAlertCaption : "(none)"; }

private:
    EmailInfo m_info;
};

DetectionSettings Settings()
{
    // The 4 and 6 are the numbers the send-rate texts must show; the SendRate case passes the same
    // pair as inserts.
    DetectionSettings settings = {1, 0, 1, 1, 4, 6, 1, 10};
    return settings;
}

// FormatMessage through an argument array: a second way to the texts the
// coordinator builds through its variable argument list.
std::string FormatWithArray(HMODULE hModule, UINT nId, std::vector<DWORD_PTR> args)
{
    const std::string sFormat = slidetest::LoadText(hModule, nId);
    char szOut[2048] = {};
    // With the argument-array flag FormatMessage reads the va_list pointer as an array of
    // DWORD_PTR, where a text insert is a pointer. The buffer starts zeroed, so a missing string
    // comes back empty.
    FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, sFormat.c_str(), 0, 0, szOut,
                   sizeof szOut, reinterpret_cast<va_list *>(args.empty() ? nullptr : args.data()));
    return szOut;
}

class WormAlertTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        // A key left by a run that was cut short would bring the slide library into tests that
        // expect none.
        LocatorRegistration::RemoveAll();
        ASSERT_TRUE(m_ui.Loaded());
        m_globals.reset(new ModuleGlobalsScope);
        ASSERT_NE(m_globals->Resources(), nullptr) << "bin\\Ravelpack.dll is missing";
        m_html.reset(new fakes::FakeHtmlDialogServer(slidetest::RefusingHtml()));
        ASSERT_TRUE(m_html->Registered());
    }
    void TearDown() override
    {
        // Both fakes end before CoUninitialize, so their clean-up still runs with COM initialised
        // on this thread.
        m_html.reset();
        m_globals.reset();
        LocatorRegistration::RemoveAll();
        CoUninitialize();
    }
    HMODULE Resources() const { return m_globals->Resources(); }
    // This BinFolder is slidetest's, which ends without a backslash, unlike the one in
    // common/bin_folder.h, so the separator is written here.
    std::string Locator() const { return BinFolder() + "\\fakeui\\Locator.DLL"; }

    FakeUi m_ui;
    std::unique_ptr<ModuleGlobalsScope> m_globals;
    std::unique_ptr<fakes::FakeHtmlDialogServer> m_html; // refusing unless a test says otherwise
};

struct ReasonCase
{
    const char *pszName;
    INT32 nReason;
};

class AlertTexts : public WormAlertTest, public testing::WithParamInterface<ReasonCase>
{
};

TEST_P(AlertTexts, ComeFromTheResourceLibraryWithTheirInserts)
{
    LocatorRegistration reg(Locator());
    m_ui.Configure(FakeUi::Answering(AlertAllow));
    // Sixteen plain characters, below the cut at 50 and without a backslash, so the subject must
    // reach the message unchanged.
    const std::string sSubject = "Quarterly report";
    Email email(sSubject, 12);
    const DetectionSettings settings = Settings();
    const DWORD_PTR pSubject = reinterpret_cast<DWORD_PTR>(sSubject.c_str());

    std::string sCaption, sMessage;
    std::vector<std::string> numbers;
    switch (GetParam().nReason) {
    case ReasonSimilarMails:
        sCaption = FormatWithArray(Resources(), IDS_CAPTION_SIMILAR, {});
        sMessage = FormatWithArray(Resources(), IDS_MESSAGE_SIMILAR, {pSubject});
        break;
    case ReasonSendRate:
        sCaption = FormatWithArray(Resources(), IDS_CAPTION_RATE, {4, 6});
        sMessage = FormatWithArray(Resources(), IDS_MESSAGE_RATE, {4, 6, pSubject});
        numbers = {"4", "6"};
        break;
    case ReasonTooManyRecipients:
        sCaption = FormatWithArray(Resources(), IDS_CAPTION_RECIPIENTS, {12});
        sMessage = FormatWithArray(Resources(), IDS_MESSAGE_RECIPIENTS, {12, pSubject});
        numbers = {"12"};
        break;
    }
    // A string missing from the library would format to nothing and could then match an equally
    // empty caption.
    ASSERT_FALSE(sCaption.empty());
    ASSERT_FALSE(sMessage.empty());

    WormAlert alert;
    alert.Init(email.Get(), &settings, GetParam().nReason);
    EXPECT_EQ(alert.Show(), VerdictAllow);

    const std::string sShownMessage = m_ui.State().szMessage;
    EXPECT_EQ(email.Caption(), sCaption);
    EXPECT_EQ(sShownMessage, sMessage);
    // Comparing with the formatted text would also pass if a resource string had lost its inserts,
    // so the subject and the numbers are looked for by themselves.
    EXPECT_NE(sShownMessage.find(sSubject), std::string::npos) << sShownMessage;
    EXPECT_EQ(email.Caption().find(sSubject), std::string::npos);
    for (const std::string &sNumber : numbers) {
        EXPECT_NE(email.Caption().find(sNumber), std::string::npos) << email.Caption();
        EXPECT_NE(sShownMessage.find(sNumber), std::string::npos) << sShownMessage;
    }
}

INSTANTIATE_TEST_SUITE_P(Reasons, AlertTexts,
                         testing::Values(ReasonCase{"SimilarMails", ReasonSimilarMails},
                                         ReasonCase{"SendRate", ReasonSendRate},
                                         ReasonCase{"TooManyRecipients", ReasonTooManyRecipients}),
                         [](const testing::TestParamInfo<ReasonCase> &info) {
                             return std::string(info.param.pszName);
                         });

struct SubjectCase
{
    const char *pszName;
    std::string sSubject;
    std::string sInMessage;    // must appear
    std::string sNotInMessage; // must not appear
};

class AlertSubjects : public WormAlertTest, public testing::WithParamInterface<SubjectCase>
{
};

TEST_P(AlertSubjects, AreShortenedAndEscapedInTheMessage)
{
    LocatorRegistration reg(Locator());
    m_ui.Configure(FakeUi::Answering(AlertAllow));
    Email email(GetParam().sSubject);
    const DetectionSettings settings = Settings();
    WormAlert alert;
    alert.Init(email.Get(), &settings, ReasonSimilarMails);
    alert.Show();
    const std::string sMessage = m_ui.State().szMessage;
    EXPECT_NE(sMessage.find(GetParam().sInMessage), std::string::npos) << sMessage;
    // Searching for an empty text succeeds at position 0, so a case that forbids nothing has to
    // skip this check.
    if (!GetParam().sNotInMessage.empty()) {
        EXPECT_EQ(sMessage.find(GetParam().sNotInMessage), std::string::npos) << sMessage;
    }
}

// The subject is cut to 50 characters first and its backslashes are doubled afterwards: 60
// backslashes become 50, then 100, followed by "...". Doubling first would leave only 50 of them
// after the cut. The last two cases fix the limit: 50 characters pass whole and without dots, 51
// lose one and gain the dots.
INSTANTIATE_TEST_SUITE_P(
    Subjects, AlertSubjects,
    testing::Values(
        SubjectCase{"Backslash", "a\\b", "a\\\\b", "a\\b"},
        SubjectCase{"SixtyBackslashes", std::string(60, '\\'), std::string(100, '\\') + "...", std::string(101, '\\')},
        SubjectCase{"ExactlyFifty", std::string(50, 'q'), std::string(50, 'q'), std::string(50, 'q') + "..."},
        SubjectCase{"FiftyOne", std::string(51, 'q'), std::string(50, 'q') + "...", std::string(51, 'q')}),
    [](const testing::TestParamInfo<SubjectCase> &info) { return std::string(info.param.pszName); });

TEST_F(WormAlertTest, ReplacesAnEarlierCaption)
{
    LocatorRegistration reg(Locator());
    m_ui.Configure(FakeUi::Answering(AlertAllow));
    Email email("subject");
    email.Get()->pszAlertCaption = _strdup("an earlier caption");
    const DetectionSettings settings = Settings();
    WormAlert alert;
    alert.Init(email.Get(), &settings, ReasonSimilarMails);
    alert.Show();
    // This caption takes no inserts, so the raw resource text is already the expected result.
    EXPECT_EQ(email.Caption(), slidetest::LoadText(Resources(), IDS_CAPTION_SIMILAR));
}

TEST_F(WormAlertTest, NoResourceLibraryGivesEmptyTextsAndTheAlertGoesOn)
{
    m_globals.reset(new ModuleGlobalsScope(nullptr, false));
    LocatorRegistration reg(Locator());
    // Stop rather than Allow, because an alert without any presenter also ends in Allow; only Stop
    // proves that the slide was asked.
    m_ui.Configure(FakeUi::Answering(AlertStop));
    Email email("subject");
    const DetectionSettings settings = Settings();
    WormAlert alert;
    alert.Init(email.Get(), &settings, ReasonSimilarMails);
    EXPECT_EQ(alert.Show(), VerdictStop);
    // The executable's own strings under the same numbers are not used.
    EXPECT_EQ(email.Caption(), "");
    const FakeUiState s = m_ui.State();
    EXPECT_STREQ(s.szFirstText, "");
    EXPECT_STREQ(s.aButtons[0].szText, "");
    EXPECT_STREQ(s.szMessage, "");
}

// Which presenters run and what the verdict becomes.
struct VerdictCase
{
    const char *pszName;
    bool bSlide;       // the UI library is registered
    LONG nSlideAnswer; // its answer; 0: a foreign WM_QUIT 1005
    bool bHtml;        // the HTML dialog component can be created
    DWORD dwHtmlAnswer;
    int nVerdict;
    bool bHtmlShown;
};

class AlertVerdicts : public WormAlertTest, public testing::WithParamInterface<VerdictCase>
{
};

TEST_P(AlertVerdicts, FollowTheLastAnswer)
{
    const VerdictCase &c = GetParam();
    std::unique_ptr<LocatorRegistration> reg;
    if (c.bSlide)
        reg.reset(new LocatorRegistration(Locator()));
    FakeUiConfig config = FakeUi::Answering(c.nSlideAnswer);
    if (c.nSlideAnswer == 0)
        config.nPostQuitCode = 1005;
    m_ui.Configure(config);
    if (c.bHtml) {
        // Replacing the whole option set lifts the fixture's refusal. The exit code is set
        // afterwards, as the assignment would overwrite it.
        m_html->Options() = fakes::FakeHtmlOptions();
        m_html->Options().dwExitCode = c.dwHtmlAnswer;
    }

    Email email("subject");
    const DetectionSettings settings = Settings();
    WormAlert alert;
    alert.Init(email.Get(), &settings, ReasonTooManyRecipients);
    EXPECT_EQ(alert.Show(), c.nVerdict);
    EXPECT_EQ(m_ui.State().nShowCalls, c.bSlide ? 1 : 0);
    EXPECT_EQ(!m_html->CallsOf("Navigate").empty(), c.bHtmlShown);
    MSG msg;
    // The foreign quit message must not stay in this thread's queue after Show. PM_REMOVE also
    // takes a stray one out, so it cannot end a message loop of a later test.
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "a stray WM_QUIT";
}

// Elsewhere the refusing component takes the place of a missing one to save time; here it is
// really absent, and the verdict must be the same.
TEST_F(WormAlertTest, NoUiLibraryAndNoHtmlComponentRegisteredGiveAllow)
{
    m_html.reset(); // truly unregistered this time
    Email email("subject");
    const DetectionSettings settings = Settings();
    WormAlert alert;
    alert.Init(email.Get(), &settings, ReasonSendRate);
    EXPECT_EQ(alert.Show(), VerdictAllow);
    EXPECT_EQ(m_ui.State().nShowCalls, 0);
    EXPECT_TRUE(AlertMutexFree());
}

// A slide answer of Stop or Allow is final, so those rows give the HTML dialog the opposite answer
// and expect it not to be shown. Details, a foreign quit or an absent slide library passes the
// question on to the HTML dialog. If that answers Details too, or cannot be created, the verdict
// is Allow. The 0 in the NoSlide rows has no effect on the verdict, as the fake library is not
// called.
INSTANTIATE_TEST_SUITE_P(
    Presenters, AlertVerdicts,
    testing::Values(VerdictCase{"SlideStop", true, AlertStop, true, AlertAllow, VerdictStop, false},
                    VerdictCase{"SlideAllow", true, AlertAllow, true, AlertStop, VerdictAllow, false},
                    VerdictCase{"SlideDetailsThenHtmlStop", true, AlertDetails, true, AlertStop, VerdictStop, true},
                    VerdictCase{"SlideDetailsThenHtmlAllow", true, AlertDetails, true, AlertAllow, VerdictAllow, true},
                    VerdictCase{"SlideDetailsThenHtmlDetails", true, AlertDetails, true, AlertDetails, VerdictAllow,
                                true},
                    VerdictCase{"SlideDetailsNoHtml", true, AlertDetails, false, 0, VerdictAllow, false},
                    VerdictCase{"ForeignQuitThenHtmlStop", true, 0, true, AlertStop, VerdictStop, true},
                    VerdictCase{"NoSlideHtmlStop", false, 0, true, AlertStop, VerdictStop, true},
                    VerdictCase{"NoSlideNoHtml", false, 0, false, 0, VerdictAllow, false}),
    [](const testing::TestParamInfo<VerdictCase> &info) { return std::string(info.param.pszName); });

// 1 when another thread can take the alert mutex at once.
bool AlertMutexFree()
{
    bool bFree = false;
    // A mutex belongs to a thread, and its owner can take it again at once, so only a probe from
    // another thread shows whether it is held.
    std::thread probe([&bFree] {
        // Opening does not create the mutex: one that does not exist leaves the result false, just
        // like one that is held.
        const ravelgate::ScopedHandle mutex(OpenMutexA(SYNCHRONIZE, FALSE, kAlertMutexName));
        if (!mutex)
            return;
        const DWORD dwWait = WaitForSingleObject(mutex.Get(), 0);
        // An abandoned mutex is also owned after the wait, so it counts as free and has to be
        // released as well.
        bFree = dwWait == WAIT_OBJECT_0 || dwWait == WAIT_ABANDONED;
        if (bFree)
            ReleaseMutex(mutex.Get());
    });
    probe.join();
    return bFree;
}

TEST_F(WormAlertTest, HoldsTheAlertMutexOnlyWhileTheAlertIsUp)
{
    LocatorRegistration reg(Locator());
    FakeUiConfig config = FakeUi::Answering(AlertStop);
    config.dwDelayMs = 300;
    lstrcpyA(config.szShownEvent, "RavelgateSlideTestShown");
    m_ui.Configure(config);
    const ravelgate::ScopedHandle shown(CreateEventA(nullptr, TRUE, FALSE, "RavelgateSlideTestShown"));
    ASSERT_TRUE(shown);

    Email email("subject");
    const DetectionSettings settings = Settings();
    WormAlert alert;
    alert.Init(email.Get(), &settings, ReasonSendRate);
    // Shows that the mutex already exists before Show, so the false expected from the observer
    // means held and not missing.
    ASSERT_TRUE(AlertMutexFree());

    // Starts as true so that the test fails if the shown event never comes and the observer probes
    // nothing.
    bool bFreeWhileShown = true;
    std::thread observer([&] {
        if (WaitForSingleObject(shown.Get(), 30000) == WAIT_OBJECT_0)
            bFreeWhileShown = AlertMutexFree();
    });
    // Show blocks this thread until the answer, which is why the probing runs in the observer. The
    // join comes before the flag is read.
    EXPECT_EQ(alert.Show(), VerdictStop);
    observer.join();
    EXPECT_FALSE(bFreeWhileShown);
    EXPECT_TRUE(AlertMutexFree());
}

TEST_F(WormAlertTest, ReleasesTheMutexWhenNoPresenterIsAvailable)
{
    Email email("subject");
    const DetectionSettings settings = Settings();
    WormAlert alert;
    alert.Init(email.Get(), &settings, ReasonSimilarMails);
    EXPECT_EQ(alert.Show(), VerdictAllow);
    EXPECT_TRUE(AlertMutexFree());
    // The caption is stored even though nobody showed it.
    EXPECT_EQ(email.Caption(), slidetest::LoadText(Resources(), IDS_CAPTION_SIMILAR));
}

} // namespace
