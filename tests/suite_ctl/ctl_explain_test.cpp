// explain names the test that the module's verdict call then acts on, for
// each of the three tests and for none, and leaves the region untouched.
#include "ctl_fixture.h"

#include "suite/mail/host_mail_item.h"
#include "suite/mail/mail_message.h"
#include "support/com_ptr.h"

#include <ravelgate/ravelgate.h>

using namespace ravelgate;

namespace {

constexpr INT32 kSent = 1710987265; // Thu, 21 Mar 2024 02:14:25 +0000

// One row of the table: history goes into the shared region, and the other fields make the e-mail
// judged against it and the answer expected.
struct Scene
{
    const char *pszName;
    std::vector<SceneMail> history;
    std::string subject;
    std::string body;
    int nRecipients;
    INT32 nReason;       // what explain must name
    const char *pszLine; // part of its reason line
};

// Adds the module itself to the fixture: Tolvaran.dll is loaded into the test process, so its
// verdict can be set beside what explain prints for the same e-mail and history.
class CtlExplain : public CtlProcess
{
protected:
    void SetUp() override
    {
        CtlProcess::SetUp();
        // A skip or a failed assertion in the base only returns from the base, so it has to be
        // asked for here before going on.
        if (HasFatalFailure() || IsSkipped())
            return;
        m_module.Attach(LoadLibraryA((BinFolder() + "Tolvaran.dll").c_str()));
        ASSERT_TRUE(m_module) << "Tolvaran.dll beside the tests";
        m_pfnVerdict = reinterpret_cast<PFN_Ravelgate_IsPossibleFromWorm>(
            reinterpret_cast<void *>(GetProcAddress(m_module.Get(), RAVELGATE_EXPORT_VERDICT)));
        ASSERT_NE(nullptr, m_pfnVerdict);
    }

    // The real verdict call, test-only so that it records nothing and
    // shows no alert: 3 when a test fired, 1 when none did.
    LONG Verdict(const std::string &text)
    {
        ravelmail::MailMessage message;
        ravelbase::Failure failure;
        // EXPECT, since gtest's ASSERT macros return without a value and cannot stand in a
        // function that returns a LONG.
        EXPECT_TRUE(ravelmail::ParseMailMessage(text, kSent, message, &failure)) << failure.text;
        ravelgate::ComPtr<MailItem> item;
        EXPECT_EQ(S_OK, ravelmail::CreateHostMailItem(message, item.Receive()));
        return m_pfnVerdict(item.Get(), nullptr, 1);
    }

    // Kept as a member because m_pfnVerdict points into the library and is good only while that
    // stays loaded.
    ravelgate::ScopedLibrary m_module;
    PFN_Ravelgate_IsPossibleFromWorm m_pfnVerdict = nullptr;
};

std::vector<Scene> Scenes()
{
    // Three subjects that differ at most by case and a final s, with unlike body checksums, so the
    // match has to come from the subjects. The newest is 1000 s older than kSent, well outside the
    // 3 s window of the send rate test.
    const std::vector<SceneMail> alike = {{"Re: your document", 0x1111, kSent - 3000},
                                          {"RE: Your document", 0x2222, kSent - 2000},
                                          {"Re: your documents", 0x3333, kSent - 1000}};
    // Each scene keeps the other tests quiet: 2 s before kSent falls within the 3 s window, 3600 s
    // does not, and the 12 recipients meet an empty history.
    return {
        {"none",
         {{"Lunch on Thursday?", 0x1234, kSent - 3600}},
         "Quarterly figures",
         "numbers",
         2,
         ReasonNone,
         nullptr},
        {"send rate",
         {{"Lunch on Thursday?", 0x1234, kSent - 2}},
         "Quarterly figures",
         "numbers",
         1,
         ReasonSendRate,
         "send rate: the 2nd e-mail within 2 s (at most 1 within 3 s)"},
        {"similar e-mails", alike, "Re: your document", "a body of its own", 1, ReasonSimilarMails,
         "similar e-mails: 3 of the last 3 alike (more than 60 % stops)"},
        {"too many recipients",
         {},
         "Spring hike",
         "The route is 14 km.",
         12,
         ReasonTooManyRecipients,
         "too many recipients: 12 (10 or more stops)"},
    };
}

TEST_F(CtlExplain, NamesTheTestTheVerdictCallActsOnAndWritesNothing)
{
    for (const Scene &scene : Scenes()) {
        SCOPED_TRACE(scene.pszName);
        StoreScene(scene.history);
        const std::string text = MailText(kSent, scene.subject, scene.body, scene.nRecipients);
        const std::string file = WriteFile("scene.eml", text);
        // Taken after the scene is stored and before any judging, so the later comparisons cover
        // the calls in between.
        const std::string before = RegionBytes();

        const ChildResult json = Ctl("explain --json \"" + file + "\"");
        ASSERT_EQ(0u, json.dwExitCode) << json.err;
        EXPECT_EQ(scene.nReason, JsonNumber(json.out, "reason")) << json.out;
        EXPECT_EQ(scene.nReason != ReasonNone ? "true" : "false", JsonRaw(json.out, "fired"));
        if (scene.pszLine) {
            EXPECT_EQ(scene.pszLine, JsonText(json.out, "reason_line"));
        }
        EXPECT_EQ(before, RegionBytes()) << "explain changed the shared history";

        // Every test is reported, fired or not; in these scenes only the
        // named one can fire.
        const char *pszTests[] = {"\"rate\":{", "\"similar\":{", "\"recipients\":{"};
        // Reason codes in the order of pszTests: rate is 2, similar 1, recipients 3. The two
        // arrays have to stay in step.
        const INT32 nReasons[] = {2, 1, 3};
        for (int i = 0; i < 3; ++i) {
            // JsonRaw takes the first match from its start position. Starting at the test's own
            // object finds that test's "fired"; starting at 0, as above, finds the overall one.
            const size_t nAt = json.out.find(pszTests[i]);
            ASSERT_NE(std::string::npos, nAt) << pszTests[i];
            EXPECT_EQ(nReasons[i] == scene.nReason ? "true" : "false", JsonRaw(json.out, "fired", nAt)) << pszTests[i];
        }

        // The module's own verdict call on the same e-mail and history.
        EXPECT_EQ(scene.nReason != ReasonNone ? VerdictReported : VerdictAllow, Verdict(text));
        // And the module's own evaluation names the same test.
        ravelmail::MailMessage message;
        ravelbase::Failure failure;
        ASSERT_TRUE(ravelmail::ParseMailMessage(text, kSent, message, &failure));
        EmailInfo info = {};
        // EmailInfo gets bare pointers into message with separate lengths, so message has to stay
        // alive and unchanged until Evaluate returns.
        info.pszSubject = &message.strSubject[0];
        info.nSubjectLen = static_cast<UINT32>(message.strSubject.size());
        info.pszBody = &message.strBody[0];
        info.nBodyLen = static_cast<UINT32>(message.strBody.size());
        info.nRecipients = static_cast<INT32>(message.nRecipients);
        info.tSent = message.tSent;
        const DetectionSettings defaults = DefaultDetectionSettings();
        // -1 is none of the reasons, so a call that leaves it unwritten fails even in the "none"
        // scene, where 0 is expected.
        INT32 nModuleReason = -1;
        m_history->Evaluate(&info, &defaults, &nModuleReason, 1);
        EXPECT_EQ(scene.nReason, nModuleReason);
        EXPECT_EQ(before, RegionBytes());

        // For a person: one line per test and the verdict.
        const ChildResult person = Ctl("explain \"" + file + "\"");
        EXPECT_NE(std::string::npos, person.out.find("  send rate: ")) << person.out;
        EXPECT_NE(std::string::npos, person.out.find("  similar e-mails: ")) << person.out;
        EXPECT_NE(std::string::npos, person.out.find("  recipients: ")) << person.out;
        EXPECT_NE(std::string::npos, person.out.find(scene.nReason ? "first to fire: " : "no test fires"))
            << person.out;
        // The history has 3 e-mails: 60 % of 3 is 1.8, so 2 alike are enough to stop. Slot 0 holds
        // the very same 17 characters, a 100 % match, and 100 / 85 gives the 117.6 %.
        if (scene.nReason == ReasonSimilarMails) {
            EXPECT_NE(std::string::npos,
                      person.out.find("3 of the last 3 are alike (100.0 %; more than 60 % stops, that is 2); 0 by the "
                                      "same body checksum; best subject match 100.0 % (17 of 17 characters, slot 0), "
                                      "117.6 % of the 85 % that makes two alike"))
                << person.out;
        }
    }
}

// --at judges the e-mail as if it left then: a minute later the same
// e-mail is no burst.
TEST_F(CtlExplain, AtMovesTheSendTime)
{
    StoreScene({{"Lunch on Thursday?", 0x1234, kSent - 2}});
    const std::string file = WriteFile("at.eml", MailText(kSent, "Quarterly figures", "numbers", 1));
    EXPECT_EQ(2, JsonNumber(Ctl("explain --json \"" + file + "\"").out, "reason"));
    // One minute after kSent. The stored e-mail left 2 s before kSent, so the gap grows from 2 s
    // to 62 s and leaves the 3 s window.
    const ChildResult later = Ctl("explain --json --at \"2024-03-21 02:15:25\" \"" + file + "\"");
    EXPECT_EQ(0, JsonNumber(later.out, "reason")) << later.out;
    EXPECT_EQ(kSent + 60, JsonNumber(later.out, "sent"));
    EXPECT_EQ(62, JsonNumber(later.out, "seconds_apart")) << later.out;
    const ChildResult bad = Ctl("explain --at tomorrow \"" + file + "\"");
    EXPECT_EQ(2u, bad.dwExitCode);
    EXPECT_NE(std::string::npos, bad.err.find("--at: not a time: tomorrow")) << bad.err;
}

TEST_F(CtlExplain, AFileThatIsNoMailIsRefused)
{
    const std::string file = WriteFile("not-mail.eml", "just some words without any header\r\n");
    const ChildResult result = Ctl("explain \"" + file + "\"");
    EXPECT_EQ(1u, result.dwExitCode);
    EXPECT_NE(std::string::npos, result.err.find("no header fields")) << result.err;
    const ChildResult missing = Ctl("explain no-such-file.eml");
    EXPECT_EQ(1u, missing.dwExitCode);
    EXPECT_NE(std::string::npos, missing.err.find("no-such-file.eml: cannot open")) << missing.err;
}

// ravelhost prints the same reason beside its verdict.
TEST_F(CtlExplain, RavelhostGivesTheSameReasonBesideItsVerdict)
{
    StoreScene({{"Lunch on Thursday?", 0x1234, kSent - 2}});
    const std::string file = WriteFile("host.eml", MailText(kSent, "Quarterly figures", "numbers", 1));
    // Explain runs first, on the scene just stored, and its line is then looked for in the host's
    // output, so the wording need not be repeated here.
    const std::string reason = JsonText(Ctl("explain --json \"" + file + "\"").out, "reason_line");
    const ChildResult host = Host("--query-only \"" + file + "\"");
    ASSERT_EQ(0u, host.dwExitCode) << host.err;
    // The 3 is the verdict, not the reason, which is 2 for the send rate.
    EXPECT_NE(std::string::npos, host.out.find(": reported (3) |")) << host.out;
    EXPECT_NE(std::string::npos, host.out.find("| reason: " + reason)) << host.out;
}

} // namespace
