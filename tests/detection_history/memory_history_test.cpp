// A history kept in one process must judge exactly as the shared one: the
// same e-mails through both give the same reasons and the same bytes.
#include "history_fixture.h"

#include <random>

#include "detection/memory_history.h"

using namespace ravelgate;

namespace {

// Feeds the same generated e-mails to the shared history and to a MemoryHistory and requires equal
// verdicts, reasons and bytes. MixedMail builds the e-mails, InfoOf lends their text to the calls
// without copying it, and the fixture's region serves as the reference. The remaining tests cover
// loading a bad count, copying and clearing the region, and a second owner with its own region.
// Both histories must start empty and see the e-mails in the same order, since each verdict
// depends on what was recorded before.
struct Mail
{
    std::string subject;
    std::string body;
    INT32 nRecipients;
    INT32 tSent;
};

// The result points into mail's strings, so mail must outlive it and stay unmodified meanwhile.
EmailInfo InfoOf(Mail &mail)
{
    EmailInfo info = {};
    // An empty string becomes a null pointer with length 0, the form of a text that was not
    // obtained.
    info.pszSubject = mail.subject.empty() ? nullptr : &mail.subject[0];
    info.nSubjectLen = static_cast<UINT32>(mail.subject.size());
    info.pszBody = mail.body.empty() ? nullptr : &mail.body[0];
    info.nBodyLen = static_cast<UINT32>(mail.body.size());
    info.nRecipients = mail.nRecipients;
    info.tSent = mail.tSent;
    return info;
}

// Ordinary mail with bursts of look-alikes, wide lists and missing times.
std::vector<Mail> MixedMail(UINT32 nSeed, int nCount)
{
    std::mt19937 rng(nSeed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<Mail> mails;
    INT32 t = 1700000000;
    for (int i = 0; i < nCount; ++i) {
        Mail mail;
        const int nShape = pick(0, 4);
        // Shape 0 follows its predecessor within 0 to 2 seconds, which makes the bursts; other
        // shapes advance by up to 400.
        t += nShape == 0 ? pick(0, 2) : pick(1, 400);
        // Shape 1 draws from four subjects and one fixed body, so these e-mails resemble each
        // other. The multiplier scatters the other numbers without repeats below 1000 e-mails: i =
        // 1 gives 919, i = 2 gives 838.
        mail.subject = nShape == 1 ? "Re: your invoice " + std::to_string(pick(0, 3))
                                   : (pick(0, 9) == 0 ? "" : "note " + std::to_string(i * 7919 % 1000));
        mail.body = nShape == 1 ? "see attached" : (pick(0, 9) == 0 ? "" : "body " + std::to_string(i));
        // Wide lists of 8 to 60 fall on both sides of the limits 10 and 25 used below.
        mail.nRecipients = pick(0, 5) == 0 ? pick(8, 60) : pick(0, 3);
        // Time 0 means missing; t itself keeps advancing, so later e-mails are unaffected.
        mail.tSent = pick(0, 15) == 0 ? 0 : t;
        mails.push_back(mail);
    }
    return mails;
}

class MemoryHistoryTest : public HistoryTest
{
};

TEST_F(MemoryHistoryTest, JudgesAndRecordsAsTheSharedHistoryDoes)
{
    // The last number is the recipient limit; at 1, an e-mail with a single recipient already
    // reaches it.
    const DetectionSettings settingsCases[] = {
        DefaultSettings(),
        DetectionSettings{1, 0, 1, 1, 4, 10, 1, 25},
        DetectionSettings{1, 0, 0, 1, 1, 0, 0, 10},
        DetectionSettings{1, 0, 1, 0, 0, 0, 1, 1},
    };
    for (size_t c = 0; c < sizeof(settingsCases) / sizeof(settingsCases[0]); ++c) {
        // Empties the shared region again, because the new MemoryHistory of each round starts
        // empty too.
        SetUp();
        const DetectionSettings &settings = settingsCases[c];
        MemoryHistory memory;
        int nFiredSeen = 0;
        std::vector<Mail> mails = MixedMail(static_cast<UINT32>(17 + c), 70);
        for (size_t i = 0; i < mails.size(); ++i) {
            EmailInfo info = InfoOf(mails[i]);
            INT32 nShared = -1;
            INT32 nPrivate = -1;
            const int bShared = m_history->Evaluate(&info, &settings, &nShared, 0);
            EvaluationFigures figures;
            const int bPrivate =
                memory.EvaluateEntry(EntryViewOf(info), settings, &nPrivate, true, i % 2 ? &figures : nullptr);
            ASSERT_EQ(bShared, bPrivate) << "settings " << c << ", e-mail " << i;
            ASSERT_EQ(nShared, nPrivate) << "settings " << c << ", e-mail " << i;
            nFiredSeen += bShared;
            // Compares the whole region, unused slots included, after each e-mail, so a difference
            // is reported where it first appears.
            ASSERT_EQ(0, std::memcmp(m_history->Header(), &memory.Image(), kHistoryRegionSize))
                << "settings " << c << ", after e-mail " << i;
        }
        EXPECT_GT(nFiredSeen, 0) << "the mix never fired a test; it shows nothing";
        EXPECT_LT(nFiredSeen, 70) << "the mix fired on every e-mail; it shows nothing";
    }
}

// The figures come from a pass over every slot; its answer must be the
// answer of the pass that stops early.
TEST_F(MemoryHistoryTest, FiguresGiveTheSameAnswerAsTheTests)
{
    const DetectionSettings settings = DefaultSettings();
    std::vector<Mail> mails = MixedMail(99, 200);
    MemoryHistory memory;
    for (Mail &mail : mails) {
        EmailInfo info = InfoOf(mail);
        const HistoryEntry entry = EntryViewOf(info);
        RateFigures rate;
        PatternFigures pattern;
        // Taken before Append, so an e-mail is never compared with itself; the first one meets an
        // empty history.
        const int n = memory.Count();
        ASSERT_EQ(RateTestOver(memory.Slots(), n, &entry, &settings),
                  RateTestOver(memory.Slots(), n, &entry, &settings, &rate));
        ASSERT_EQ(PatternTestOver(memory.Slots(), n, &entry, &settings),
                  PatternTestOver(memory.Slots(), n, &entry, &settings, &pattern));
        ASSERT_EQ(n, pattern.nStored);
        ASSERT_LE(pattern.nSameBody, pattern.nLike);
        // More than 60 % must be alike: of 5 stored, 3 give 15 > 15 and stay quiet, 4 give 20 > 15
        // and fire.
        ASSERT_EQ(pattern.bFired, (n > 0 && 5 * pattern.nLike > 3 * n) ? 1 : 0);
        if (pattern.nBestSlot >= 0) {
            ASSERT_LE(pattern.nBestEqual, pattern.nBestCompared);
        }
        memory.Append(entry);
    }
}

TEST(MemoryHistoryLoad, AnImpossibleCountIsAnEmptyHistory)
{
    for (INT32 nCount : {-1, 21, 0x7FFFFFFF}) {
        std::unique_ptr<HistoryImage> image(new HistoryImage());
        // Non-zero filler makes any byte carried over by Load visible to AllZero; the count is set
        // afterwards because the fill would overwrite it.
        std::memset(image.get(), 0x41, sizeof(HistoryImage));
        image->header.nCount = nCount;
        MemoryHistory memory;
        memory.Load(*image);
        EXPECT_EQ(0, memory.Count()) << nCount;
        EXPECT_TRUE(AllZero(&memory.Image(), kHistoryRegionSize)) << nCount;
    }
}

// A spoiled region is copied as it is (a tool shows it, never repairs it
// behind the user's back) and emptied only when asked.
TEST_F(MemoryHistoryTest, SnapshotCopiesASpoiledRegionUnchangedAndClearEmptiesIt)
{
    StoreTimes({100, 200, 300});
    std::unique_ptr<HistoryImage> image(new HistoryImage());
    ASSERT_TRUE(m_history->Snapshot(image.get()));
    EXPECT_EQ(0, std::memcmp(image.get(), m_history->Header(), kHistoryRegionSize));

    Lock();
    m_history->Header()->nCount = 55;
    Unlock();
    ASSERT_TRUE(m_history->Snapshot(image.get()));
    EXPECT_EQ(55, image->header.nCount);
    EXPECT_EQ(55, Count()) << "a snapshot repaired the region";

    int nDropped = 0;
    ASSERT_TRUE(m_history->Clear(&nDropped));
    // With an impossible count the number dropped is unknown, reported as -1; the valid history
    // below reports 2.
    EXPECT_EQ(-1, nDropped);
    EXPECT_TRUE(AllZero(m_history->Header(), kHistoryRegionSize));

    StoreTimes({100, 200});
    ASSERT_TRUE(m_history->Clear(&nDropped));
    EXPECT_EQ(2, nDropped);
}

// An owner under other names has a history of its own: what it records
// never reaches the module's region.
TEST_F(MemoryHistoryTest, AnOwnerUnderOtherNamesLeavesTheModuleRegionAlone)
{
    // The process id keeps test processes running at the same time from sharing these named
    // objects.
    const std::string suffix = std::to_string(GetCurrentProcessId());
    SendHistory other(("RavelgateTestRegion" + suffix).c_str(), ("RavelgateTestMutex" + suffix).c_str());
    ASSERT_TRUE(other.OpenRegion());
    ASSERT_NE(m_history->Header(), other.Header());
    Mail mail{"private", "body", 1, 1234};
    EmailInfo info = InfoOf(mail);
    const DetectionSettings settings = DefaultSettings();
    INT32 nReason = -1;
    other.Evaluate(&info, &settings, &nReason, 0);
    EXPECT_EQ(1, other.Header()->nCount);
    EXPECT_STREQ("private", other.Slots()[0].szSubject);
    EXPECT_EQ(0, Count());
    EXPECT_TRUE(AllZero(m_history->Header(), kHistoryRegionSize));
    // Closed only after the last read through Header and Slots, which point into the region.
    other.CloseRegion();
}

} // namespace
