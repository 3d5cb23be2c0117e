// Another process wrote nonsense into the shared region: the module must
// neither crash nor reach outside the region, and it repairs what it can.
#include "history_fixture.h"

#include "history_mail.h"
#include "common/child_process.h"

using namespace ravelgate;

namespace {

std::string Child()
{
    return SiblingPath("history_child.exe");
}

// The damage is done by a second process, while this one may have its own view of the region open.
// A failed ASSERT returns from this helper only, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
// stop as well.
void CorruptFromChild(const std::string &args)
{
    ASSERT_EQ(0, RunChild(Child(), "corrupt " + args, nullptr)) << args;
}

} // namespace

using CorruptedRegionTest = HistoryTest;

// Each bad count meets each operation on a freshly stored and damaged history, because the first
// operation already repairs it. All of them must take the history as empty: Rate, Pattern and Drop
// leave a count of 0, Record and AppendOne leave 1.
TEST_F(CorruptedRegionTest, ImpossibleCountIsAnEmptyHistoryAndIsRepaired)
{
    enum Operation
    {
        Rate,
        Pattern,
        Record,
        Drop,
        AppendOne
    };
    // The history has 20 slots, so 21 is the first count too high. The child narrows the value to
    // INT32, which turns 0x80000000 into -2147483648.
    const char *counts[] = {"-1", "21", "0x7FFFFFFF", "0x80000000"};
    const Operation operations[] = {Rate, Pattern, Record, Drop, AppendOne};
    const UINT32 dwCrc = SendHistory::BodyChecksum("worm", 4);
    for (const char *pszCount : counts) {
        for (Operation operation : operations) {
            // Five like mails close in time: trusted, every test would fire.
            std::vector<StoredMail> mails(5, StoredMail{"Look at this", dwCrc, 100});
            Store(mails);
            ASSERT_NO_FATAL_FAILURE(CorruptFromChild(std::string("count ") + pszCount));
            // Makes sure that the damage is in place; with the count still 5 the rest would prove
            // nothing.
            ASSERT_NE(5, Count());

            DetectionSettings settings = DefaultSettings();
            settings.nRateCount = 1;
            TestMail mail("Look at this", "worm", 100, 1);
            const TestEntry entry("Look at this", dwCrc, 100);
            int nExpectedCount = 0;
            switch (operation) {
            case Rate:
                EXPECT_FALSE(m_history->TestRate(&entry, &settings)) << pszCount;
                break;
            case Pattern:
                EXPECT_FALSE(m_history->TestPattern(&entry, &settings)) << pszCount;
                break;
            case Record: {
                INT32 nReason = -1;
                // The final 0 lets the mail be recorded, so it becomes the only one in the
                // history.
                EXPECT_FALSE(m_history->Evaluate(mail.Info(), &settings, &nReason, 0)) << pszCount;
                nExpectedCount = 1;
                break;
            }
            case Drop:
                // DropOldest and Append are called with the lock already held, unlike TestRate,
                // TestPattern and Evaluate.
                Lock();
                m_history->DropOldest();
                Unlock();
                break;
            case AppendOne:
                Lock();
                EXPECT_TRUE(m_history->Append(&entry));
                Unlock();
                nExpectedCount = 1;
                break;
            }
            EXPECT_EQ(nExpectedCount, Count()) << pszCount << " operation " << operation;
            if (nExpectedCount == 1) {
                EXPECT_STREQ("Look at this", Slot(0).szSubject);
            }
            // Resetting the count is not enough: the old mails must be gone too. With one mail
            // expected, slots 1 to 19 have to be zero.
            EXPECT_TRUE(AllZero(&Slot(nExpectedCount), (kHistoryCapacity - nExpectedCount) * sizeof(HistorySlot)))
                << pszCount << " operation " << operation;
        }
    }
}

// The final 1 given to Evaluate asks without recording. The repair must be written even so: the
// count goes from 1000 to 0, neither back to 2 nor on to 1.
TEST_F(CorruptedRegionTest, ImpossibleCountSeenByQueryOnlyIsRepairedToo)
{
    Store({{"a", 1, 1}, {"b", 2, 2}});
    ASSERT_NO_FATAL_FAILURE(CorruptFromChild("count 1000"));
    TestMail mail("a", "zzz", 1, 1);
    const DetectionSettings settings = DefaultSettings();
    INT32 nReason = -1;
    EXPECT_FALSE(m_history->Evaluate(mail.Info(), &settings, &nReason, 1));
    EXPECT_EQ(ReasonNone, nReason);
    EXPECT_EQ(0, Count());
}

// The slot claims 5000 bytes, but its text ends after 5, and the shorter length is the one that
// counts. The first subject differs from the stored one in case and still matches; "Jolly" differs
// in its letters and does not.
TEST_F(CorruptedRegionTest, OverstatedSubjectLengthComparesOnlyTheText)
{
    Store({{"Hello", 1, 100}});
    ASSERT_NO_FATAL_FAILURE(CorruptFromChild("sublen 0 5000"));
    ASSERT_EQ(5000u, Slot(0).nSubjectLen);
    EXPECT_EQ(5u, SendHistory::StoredSubjectLength(&Slot(0)));

    DetectionSettings settings = DefaultSettings();
    // The stored text is "Hello": a prefix of the new subject, so like.
    const TestEntry prefixed("hello there, long subject", 2, 500);
    EXPECT_TRUE(m_history->TestPattern(&prefixed, &settings));
    const TestEntry other("Jolly", 2, 500);
    EXPECT_FALSE(m_history->TestPattern(&other, &settings));
}

// Filling the field with byte 120, an x, leaves no terminator in it, so only the field's size can
// stop a read. Claims of 5000 and 0xFFFFFFFF are cut to 4100, 4100 fits exactly, and 0 is taken as
// it stands.
TEST_F(CorruptedRegionTest, UnterminatedSubjectStaysInsideItsField)
{
    struct Case
    {
        int nSlot;
        const char *pszClaimed;
        UINT32 nComparable;
    };
    // The last slot's field ends 12 bytes before the region does.
    const Case cases[] = {{0, "5000", 4100}, {19, "0xFFFFFFFF", 4100}, {19, "4100", 4100}, {5, "0", 0}};
    for (const Case &c : cases) {
        std::vector<StoredMail> mails;
        for (int i = 0; i < 20; ++i)
            mails.push_back({"zzzz", 0x7000u + i, 100});
        Store(mails);
        ASSERT_NO_FATAL_FAILURE(CorruptFromChild("fill " + std::to_string(c.nSlot) + " 120 " + c.pszClaimed));
        EXPECT_EQ(c.nComparable, SendHistory::StoredSubjectLength(&Slot(c.nSlot)));

        DetectionSettings settings = DefaultSettings();
        const std::string xs(4095, 'x');
        const TestEntry entry(xs, 1, 100);
        // One like slot of 20 does not fire; what matters is that it ran.
        EXPECT_FALSE(m_history->TestPattern(&entry, &settings));

        // The history is full, so recording this mail pushes out the oldest and the count stays
        // 20. The new mail lands in slot 19, and reading it back as a plain C string gives 4095
        // bytes only if a terminator follows them.
        TestMail mail(xs.c_str(), "fresh", 100, 1);
        INT32 nReason = -1;
        m_history->Evaluate(mail.Info(), &settings, &nReason, 0);
        EXPECT_EQ(20, Count());
        EXPECT_EQ(xs, std::string(Slot(19).szSubject));
    }

    // Alone in the history the unterminated subject is like a subject of
    // its own byte, and unlike any other.
    Store({{"zzzz", 0x7000u, 100}});
    ASSERT_NO_FATAL_FAILURE(CorruptFromChild("fill 0 120 5000"));
    DetectionSettings settings = DefaultSettings();
    const std::string xs(4095, 'x'), ys(4095, 'y');
    const TestEntry like(xs, 1, 100);
    const TestEntry unlike(ys, 1, 100);
    // The 4095 x's are a prefix of the 4100 stored ones, so they are like; the y's differ from the
    // first byte. One like mail is enough here because it is the whole history, not one in 20.
    EXPECT_TRUE(m_history->TestPattern(&like, &settings));
    EXPECT_FALSE(m_history->TestPattern(&unlike, &settings));
}

TEST(UntrustedRegion, SectionTooSmallForTheHistoryIsNotUsed)
{
    // Lets go of the region this process may still hold, since a section lives as long as a handle
    // or view of it does and its name would not be free.
    SendHistory::Release();
    // Somebody else made a section of that name, one page long.
    ravelgate::ScopedHandle impostor(
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, kHistoryRegionName));
    ASSERT_TRUE(impostor);
    // CreateFileMapping also succeeds when the name is taken and returns the existing section,
    // whatever size was asked for. Only the last error tells, and the test needs the section to be
    // its own 4096 bytes.
    ASSERT_NE(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError()) << "another process holds the history region";

    SendHistory *history = SendHistory::Instance();
    ASSERT_NE(nullptr, history);
    EXPECT_EQ(nullptr, history->Header());
    EXPECT_FALSE(history->OpenRegion());

    // Without a region only the recipient test can fire, and nothing is recorded.
    TestMail mail("s", "b", 100, 50);
    const DetectionSettings settings = DefaultSettings();
    INT32 nReason = -1;
    EXPECT_TRUE(history->Evaluate(mail.Info(), &settings, &nReason, 0));
    EXPECT_EQ(ReasonTooManyRecipients, nReason);
    const TestEntry entry("s", 0, 100);
    EXPECT_FALSE(history->TestRate(&entry, &settings));
    EXPECT_FALSE(history->TestPattern(&entry, &settings));
    EXPECT_FALSE(history->Append(&entry));
    EXPECT_EQ(1, SendHistory::Release());
}
