// history and reset against the real shared history: what the real module
// recorded in another process, byte for byte; emptying it; a spoiled one.
#include "ctl_fixture.h"

#include <cstring>

using namespace ravelgate;

namespace {

// Adds nothing to the fixture; it gives these tests their own suite name.
class CtlHistory : public CtlProcess
{
};

// ravelhost records through Tolvaran.dll in its own process; the region is
// then compared slot by slot with what "history --json" printed.
TEST_F(CtlHistory, ShowsWhatTheModuleRecordedInAnotherProcessByteForByte)
{
    // One host process records all four samples. The entries outlive it because the fixture still
    // holds the region open.
    const ChildResult host = Host("samples\\01-plain.eml samples\\02-alternative-qp.eml "
                                  "samples\\03-base64-utf8.eml samples\\05-burst-1.eml");
    ASSERT_EQ(0u, host.dwExitCode) << host.err;
    // Checked first, and fatally, because the loop below reads slots 0 to 3 directly.
    ASSERT_EQ(4, m_history->Header()->nCount) << host.out;

    const ChildResult shown = Ctl("history --json");
    ASSERT_EQ(0u, shown.dwExitCode) << shown.err;
    const std::string &json = shown.out;
    EXPECT_EQ(4, JsonNumber(json, "count"));
    EXPECT_NE(std::string::npos, json.find("\"spoiled\":[]")) << json;
    size_t nAt = 0;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // The search resumes at the previous entry, so slots must be printed in ascending order.
        // Every field is then read from this entry's start, otherwise the first entry's values
        // would be found each time.
        nAt = json.find("{\"slot\":" + std::to_string(i), nAt);
        ASSERT_NE(std::string::npos, nAt) << json;
        const HistorySlot &slot = Slot(i);
        // Bounded by the field size, so a subject without a terminator would not be read past its
        // end.
        const size_t nText = strnlen(slot.szSubject, sizeof(slot.szSubject));
        // Hex compares the subject byte for byte, free of JSON escaping and character encoding.
        EXPECT_EQ(Hex(slot.szSubject, nText), JsonText(json, "subject_hex", nAt));
        EXPECT_EQ(slot.nSubjectLen, JsonNumber(json, "subject_length", nAt));
        // JsonNumber returns long long, which holds the whole unsigned 32-bit range of the
        // checksum.
        EXPECT_EQ(slot.dwBodyCrc, JsonNumber(json, "body_crc", nAt));
        EXPECT_EQ(slot.tSent, JsonNumber(json, "sent", nAt));
    }
    EXPECT_EQ(std::string::npos, json.find("{\"slot\":4")) << "more entries than the count";
    // The text form for a person: the non-ASCII subject as characters.
    const ChildResult text = Ctl("history");
    // The literal is split after \x9F because the following "e" is itself a hex digit and would be
    // read as part of the escape.
    EXPECT_NE(std::string::npos, text.out.find("Gr\xC3\xBC\xC3\x9F"
                                               "e aus K\xC3\xB6ln"))
        << text.out;
    EXPECT_NE(std::string::npos, text.out.find("4 of 20 e-mails")) << text.out;
}

TEST_F(CtlHistory, ResetAsksFirstThenEmptiesAndTheNextRecordingWorks)
{
    StoreScene({{"one", 1, 1000}, {"two", 2, 2000}, {"three", 3, 3000}});
    // The snapshot covers the whole region, so a refused reset that touched even one byte would
    // show.
    const std::string before = RegionBytes();
    // No answer on standard input: nothing happens.
    const ChildResult refused = Ctl("reset");
    EXPECT_EQ(1u, refused.dwExitCode);
    EXPECT_NE(std::string::npos, refused.err.find("not confirmed: nothing was changed")) << refused.err;
    EXPECT_EQ(before, RegionBytes());

    const ChildResult reset = Ctl("reset --yes --json");
    ASSERT_EQ(0u, reset.dwExitCode) << reset.err;
    EXPECT_EQ(3, JsonNumber(reset.out, "dropped")) << reset.out;
    // Reset clears all of the region and not just the count. Subjects left in the slots would
    // otherwise count as data behind the count, which the tool reports as spoiled.
    EXPECT_EQ(std::string(kHistoryRegionSize, '\0'), RegionBytes());

    ASSERT_EQ(0u, Host("samples\\01-plain.eml").dwExitCode);
    // The new entry lands in slot 0 with a count of 1, and it is also the one e-mail the last
    // reset must report, in the singular.
    EXPECT_EQ(1, m_history->Header()->nCount);
    EXPECT_STREQ("Lunch on Thursday?", Slot(0).szSubject);
    EXPECT_NE(std::string::npos, Ctl("reset --yes").out.find("Dropped 1 e-mail from the shared history."));
}

TEST_F(CtlHistory, AnEmptyHistoryIsSaidToBeEmpty)
{
    const ChildResult text = Ctl("history");
    EXPECT_EQ(0u, text.dwExitCode);
    // Comparing the whole vector also proves that nothing else was printed.
    EXPECT_EQ(std::vector<std::string>{"The shared history is empty."}, OutputLines(text.out));
    // The complete line is compared, so a new, renamed or reordered field breaks this test.
    EXPECT_EQ("{\"count\":0,\"capacity\":20,\"spoiled\":[],\"entries\":[]}", OutputLines(Ctl("history --json").out)[0]);
}

// Another process spoiled the region: it is shown as such, never trusted,
// and nothing is written unless a reset is asked for.
TEST_F(CtlHistory, ASpoiledHistoryIsShownAsSuchAndLeftAlone)
{
    // nCount overwrites the count of a scene with two entries, and bUnterminated also ruins the
    // subject in slot 0. pszSpoiled must appear in both output forms, after "spoiled: " in the
    // text one.
    struct Case
    {
        const char *pszName;
        INT32 nCount;
        bool bUnterminated;
        const char *pszSpoiled;
    } cases[] = {
        {"impossible count", 55, false, "impossible count 55 (0 to 20)"},
        {"negative count", -3, false, "impossible count -3 (0 to 20)"},
        {"unterminated subject", 1, true, "slot 0: subject without its terminator"},
        {"data behind the count", 0, false, "slot 1: data behind the count"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pszName);
        // Laid afresh for each case, so that damage done by the one before does not carry over.
        StoreScene({{"first", 1, 1000}, {"second", 2, 2000}});
        if (c.bUnterminated) {
            ASSERT_TRUE(m_history->StatsMutex().Wait(INFINITE));
            // Fills the field to its last byte, leaving no room for a terminator.
            std::memset(Slot(0).szSubject, 'A', sizeof(Slot(0).szSubject));
            m_history->StatsMutex().Release();
        }
        SetCount(c.nCount);
        // Taken after the damage, so the later comparison shows that the spoiled bytes themselves
        // were left as they are.
        const std::string before = RegionBytes();

        const ChildResult json = Ctl("history --json");
        EXPECT_EQ(1u, json.dwExitCode) << json.err;
        EXPECT_NE(std::string::npos, json.out.find(c.pszSpoiled)) << json.out;
        const ChildResult text = Ctl("history");
        EXPECT_EQ(1u, text.dwExitCode);
        EXPECT_NE(std::string::npos, text.out.find(std::string("spoiled: ") + c.pszSpoiled)) << text.out;
        // Only a count outside 0 to 20 hides the slots; with counts 0 and 1 the damage lies in the
        // slots themselves.
        if (c.nCount > 20 || c.nCount < 0) {
            EXPECT_NE(std::string::npos, json.out.find("\"entries\":[]")) << "slots shown of a spoiled count";
            EXPECT_NE(std::string::npos, text.out.find("its slots are not shown")) << text.out;
        }
        if (c.bUnterminated) {
            EXPECT_NE(std::string::npos, json.out.find("\"terminated\":false")) << json.out;
            EXPECT_NE(std::string::npos, text.out.find("AAAA... (no terminator)")) << text.out;
        }
        // Explaining against it judges as the module would (an impossible
        // count is an empty history) and writes nothing.
        const std::string mail = WriteFile("spoiled.eml", MailText(1710987265, "hello", "text", 1));
        const ChildResult explained = Ctl("explain --json \"" + mail + "\"");
        EXPECT_EQ(0u, explained.dwExitCode) << explained.err;
        EXPECT_EQ(before, RegionBytes()) << "a spoiled region was changed without a reset";
    }
    // The last case left a count of 0, so an impossible one is set again to show that reset also
    // works on it and reports was_spoiled.
    SetCount(99);
    const ChildResult reset = Ctl("reset --yes --json");
    EXPECT_EQ(0u, reset.dwExitCode);
    EXPECT_EQ("true", JsonRaw(reset.out, "was_spoiled")) << reset.out;
    EXPECT_EQ(std::string(kHistoryRegionSize, '\0'), RegionBytes());
}

TEST_F(CtlHistory, LongSubjectsAndControlCharactersAreShownSafely)
{
    // The three values are the subject, the number shown as 0x00000007 and the sending time. The
    // 100 x characters make the subject too long to be shown in full.
    StoreScene({{std::string("Alert\x1b[31m red") + std::string(100, 'x'), 7, 1710987265}});
    const ChildResult text = Ctl("history");
    ASSERT_EQ(0u, text.dwExitCode) << text.err;
    // The raw escape byte must not appear at all; the next check expects it spelled out as the
    // four characters \x1B.
    EXPECT_EQ(std::string::npos, text.out.find('\x1b')) << "an escape reached the terminal";
    EXPECT_NE(std::string::npos, text.out.find("Alert\\x1B[31m red")) << text.out;
    EXPECT_NE(std::string::npos, text.out.find("x...")) << "a long subject was not cut with a mark";
    // 1710987265 is 19803 whole days after 1970-01-01 plus 8065 seconds, which is 2 h 14 min 25 s.
    EXPECT_NE(std::string::npos, text.out.find("2024-03-21 02:14:25 UTC")) << text.out;
    EXPECT_NE(std::string::npos, text.out.find("0x00000007")) << text.out;
}

} // namespace
