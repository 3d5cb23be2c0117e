// Recording e-mails into the shared history, and the singleton that owns it.
#include "history_fixture.h"

#include <thread>

#include "history_mail.h"

using namespace ravelgate;

using RecordingTest = HistoryTest;

namespace {

// Append changes the shared slots, so the mutex is held around it. A failed ASSERT_TRUE leaves
// only this helper, before Append and Release, and the calling test goes on.
void AppendLocked(SendHistory *history, const HistoryEntry &entry)
{
    ASSERT_TRUE(history->StatsMutex().Wait(INFINITE));
    EXPECT_TRUE(history->Append(&entry));
    history->StatsMutex().Release();
}

} // namespace

TEST_F(RecordingTest, AppendWritesTheNewestSlot)
{
    const std::string subject = "Quarterly figures";
    AppendLocked(m_history, TestEntry(subject, 0x12345678u, 1111, 4));
    ASSERT_EQ(1, Count());
    EXPECT_STREQ("Quarterly figures", Slot(0).szSubject);
    EXPECT_EQ(subject.size(), Slot(0).nSubjectLen);
    EXPECT_EQ(0x12345678u, Slot(0).dwBodyCrc);
    EXPECT_EQ(1111, Slot(0).tSent);
    // The zeros start right behind the text, so this covers the terminator as well as the unused
    // rest of the buffer.
    EXPECT_TRUE(AllZero(Slot(0).szSubject + subject.size(), kHistorySubjectSize - subject.size()));
    EXPECT_TRUE(AllZero(&Slot(1), (kHistoryCapacity - 1) * sizeof(HistorySlot)));

    EXPECT_FALSE(m_history->Append(nullptr));
    EXPECT_EQ(1, Count());
}

TEST_F(RecordingTest, TwentyFirstMailDropsTheOldest)
{
    // Mail i has a subject of i + 1 characters, so a longer old slot 19
    // would show through a shorter new one.
    std::vector<std::string> subjects;
    // Mails 0 to 19 have 100 to 119 characters and mail 20 has 3. Each has its own letter, so a
    // slot holding the wrong mail shows in the comparison.
    for (int i = 0; i < 21; ++i)
        subjects.push_back(std::string(i == 20 ? 3 : 100 + i, static_cast<char>('a' + i)));
    for (int i = 0; i < 21; ++i)
        AppendLocked(m_history, TestEntry(subjects[i], 100u + i, 1000 + i));

    ASSERT_EQ(20, Count());
    // Dropping mail 0 moves the others down by one, so slot i holds mail i + 1: slot 0 has
    // checksum 101 and time 1001, and slot 19 has 120 and 1020.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(subjects[i + 1], std::string(Slot(i).szSubject)) << "slot " << i;
        EXPECT_EQ(101u + i, Slot(i).dwBodyCrc);
        EXPECT_EQ(1001 + i, Slot(i).tSent);
    }
    // Slot 19 holds no byte of the 119-character mail that was there before.
    EXPECT_TRUE(AllZero(Slot(19).szSubject + 3, kHistorySubjectSize - 3));
    EXPECT_EQ(3u, Slot(19).nSubjectLen);
}

TEST_F(RecordingTest, DropOldestOnEmptyHistoryChangesNothing)
{
    Lock();
    m_history->DropOldest();
    Unlock();
    EXPECT_EQ(0, Count());
    // Compares the whole region and not just the count, so a drop that moved slots or took the
    // count below zero would show.
    EXPECT_TRUE(AllZero(m_history->Header(), kHistoryRegionSize));
}

TEST_F(RecordingTest, SubjectsOfEveryLengthAreStoredWholeAndTerminated)
{
    for (size_t nLen : {size_t(0), size_t(1), size_t(4094), size_t(4095)}) {
        // Starts each length with an empty history again; otherwise the count would grow past 1
        // and slot 0 would still hold the first subject.
        SetUp();
        const std::string subject(nLen, 'S');
        // Length 0 is passed as a null subject, so that round also covers an e-mail without one:
        // it is stored as an empty, terminated string of length 0.
        TestMail mail(nLen ? subject.c_str() : nullptr, "body", 10);
        const DetectionSettings settings = DefaultSettings();
        INT32 nReason = -1;
        // Goes through Evaluate instead of Append, so the subject passes the whole recording path
        // and the body checksum is filled in on the way.
        m_history->Evaluate(mail.Info(), &settings, &nReason, 0);
        ASSERT_EQ(1, Count()) << nLen;
        EXPECT_EQ(nLen, Slot(0).nSubjectLen);
        EXPECT_EQ(subject, std::string(Slot(0).szSubject)) << nLen;
        EXPECT_TRUE(AllZero(Slot(0).szSubject + nLen, kHistorySubjectSize - nLen)) << nLen;
        EXPECT_EQ(SendHistory::BodyChecksum("body", 4), Slot(0).dwBodyCrc);
    }
}

TEST(FillSlot, OverlongSubjectKeepsItsTerminatorInsideTheSlot)
{
    // The guard bytes lie directly behind the slot, so a terminator or text written past its end
    // changes them.
    struct Guarded
    {
        HistorySlot slot;
        BYTE after[64];
    } guarded;
    // A fill other than zero means the terminator found below must have been written by FillSlot
    // itself.
    std::memset(&guarded, 0xEE, sizeof(guarded));
    const std::string subject(5000, 'L');
    const TestEntry entry(subject, 9, 9);
    EXPECT_TRUE(SendHistory::FillSlot(&guarded.slot, &entry));
    EXPECT_EQ(std::string(kHistorySubjectSize - 1, 'L'), std::string(guarded.slot.szSubject));
    // The stored length is cut down along with the text: it is what fits, not the 5000 of the
    // entry.
    EXPECT_EQ(static_cast<UINT32>(kHistorySubjectSize - 1), guarded.slot.nSubjectLen);
    for (BYTE b : guarded.after)
        ASSERT_EQ(0xEE, b);

    EXPECT_FALSE(SendHistory::FillSlot(nullptr, &entry));
    EXPECT_FALSE(SendHistory::FillSlot(&guarded.slot, nullptr));
}

TEST(FillSlot, SingleByteCodePageCopiesHighBytesAsTheyAre)
{
    if (GetACP() != 1252)
        GTEST_SKIP() << "needs the Western single-byte code page";
    HistorySlot slot;
    // The letter after \xDF is written as \x65 because a plain "e" is a hex digit and would become
    // part of the escape. 0x81 has no character in code page 1252, yet it has to come through
    // unchanged.
    const std::string subject = "Gr\xFC\xDF\x65 \x81\x82\xFF";
    const TestEntry entry(subject, 0, 0);
    ASSERT_TRUE(SendHistory::FillSlot(&slot, &entry));
    EXPECT_EQ(subject, std::string(slot.szSubject));
}

TEST(FillSlot, DoubleByteCodePageNeverStoresHalfACharacter)
{
    // Runs when the test run has a double-byte ANSI code page, e.g. under
    // LC_ALL=ja_JP.UTF-8 (code page 932, where 0x82 0xA0 is one character).
    if (!IsDBCSLeadByte(0x82))
        GTEST_SKIP() << "code page " << GetACP() << " is single-byte";
    // nCount is the number of subject bytes offered to FillSlot, and pszStored is what the slot
    // must then hold.
    struct Case
    {
        const char *pszSubject;
        UINT32 nCount;
        const char *pszStored;
    };
    // With "\x82\xA0\x82\xA2" and a count of 3, the third byte is a lead byte whose trail byte is
    // outside the count, so 2 bytes are stored. In the row with "b", the literal is split because
    // "b" is a hex digit and would extend the escape before it.
    const Case cases[] = {
        {"\x82\xA0\x82\xA2", 4, "\x82\xA0\x82\xA2"},
        {"\x82\xA0\x82\xA2", 3, "\x82\xA0"}, // the second trail byte lies beyond
        {"a\x82\xA0", 2, "a"},
        {"a\x82\xA0"
         "b",
         4,
         "a\x82\xA0"
         "b"},
        {"ABCD", 3, "ABC"},
    };
    for (const Case &c : cases) {
        HistorySlot slot;
        std::memset(&slot, 0x55, sizeof(slot));
        const TestEntry entry(c.pszSubject, 0, 0);
        // Shortens only the length and leaves the text as it is, so FillSlot has to stop at the
        // count and cannot rely on a terminator there.
        HistoryEntry bounded = entry;
        bounded.nSubjectLen = c.nCount;
        ASSERT_TRUE(SendHistory::FillSlot(&slot, &bounded));
        EXPECT_EQ(std::string(c.pszStored), std::string(slot.szSubject)) << c.pszSubject;
        // The length stays the offered count even when half a character was left out: for a count
        // of 3 it is 3, although the text has 2 bytes. It can therefore be one more than strlen of
        // the stored subject.
        EXPECT_EQ(c.nCount, slot.nSubjectLen);
        EXPECT_TRUE(AllZero(slot.szSubject + std::strlen(c.pszStored), kHistorySubjectSize - std::strlen(c.pszStored)));
    }
}

TEST_F(RecordingTest, MakeEntryCopiesTheMailButNotItsRecipients)
{
    TestMail mail("Subject text", "Body text", 4242, 7);
    char szRecipients[] = "a@x;b@y";
    mail.Info()->pszRecipients = szRecipients;
    HistoryEntry entry;
    // Fills the entry with a pattern so that a field MakeEntry leaves unset cannot pass for a zero
    // or a null pointer.
    std::memset(&entry, 0xCC, sizeof(entry));
    ASSERT_TRUE(m_history->MakeEntry(&entry, mail.Info()));
    ASSERT_NE(nullptr, entry.pszSubject);
    ASSERT_NE(nullptr, entry.pszBody);
    EXPECT_NE(mail.Info()->pszSubject, entry.pszSubject); // a copy
    EXPECT_STREQ("Subject text", entry.pszSubject);
    EXPECT_EQ(12u, entry.nSubjectLen);
    EXPECT_STREQ("Body text", entry.pszBody);
    EXPECT_EQ(9u, entry.nBodyLen);
    // MakeEntry leaves the checksum at 0; it does not compute it from the body it has just copied.
    EXPECT_EQ(0u, entry.dwBodyCrc);
    // The 7 is the count carried by the mail. The recipient string set above holds two addresses
    // and is not counted here.
    EXPECT_EQ(7, entry.nRecipients);
    EXPECT_EQ(4242, entry.tSent);
    // The caller owns both copies and frees them with free. They must go before the entry is used
    // again below, because the next MakeEntry overwrites the pointers.
    std::free(entry.pszSubject);
    std::free(entry.pszBody);

    TestMail bare(nullptr, nullptr, 0, 0);
    ASSERT_TRUE(m_history->MakeEntry(&entry, bare.Info()));
    EXPECT_EQ(nullptr, entry.pszSubject);
    EXPECT_EQ(0u, entry.nSubjectLen);
    EXPECT_EQ(nullptr, entry.pszBody);
    EXPECT_EQ(0u, entry.nBodyLen);

    EXPECT_FALSE(m_history->MakeEntry(nullptr, mail.Info()));
    EXPECT_FALSE(m_history->MakeEntry(&entry, nullptr));
}

TEST_F(RecordingTest, ReservedHeaderBytesStayZero)
{
    const DetectionSettings settings = DefaultSettings();
    // 45 e-mails fill the 20 slots and then force 25 drops, so the reserved bytes are checked
    // after slots have been moved many times and not only after plain appends.
    for (int i = 0; i < 45; ++i) {
        TestMail mail(i % 3, i);
        INT32 nReason = ReasonNone;
        m_history->Evaluate(mail.Info(), &settings, &nReason, 0);
    }
    EXPECT_EQ(20, Count());
    EXPECT_TRUE(AllZero(m_history->Header()->reserved, sizeof(m_history->Header()->reserved)));
}

TEST_F(RecordingTest, QueryOnlyJudgesAlikeAndLeavesTheRegionAlone)
{
    std::vector<StoredMail> mails;
    for (int i = 0; i < 5; ++i)
        mails.push_back({"Hello friend", SendHistory::BodyChecksum("same", 4), 100 + i});
    Store(mails);
    std::vector<BYTE> before(kHistoryRegionSize);
    // A copy of the whole region, header and slots, so that a single byte changed by the query
    // shows in the comparison.
    std::memcpy(before.data(), m_history->Header(), kHistoryRegionSize);

    TestMail mail("hello friend!", "same", 500, 2);
    const DetectionSettings settings = DefaultSettings();
    INT32 nQueryReason = -1;
    const int bQueryFired = m_history->Evaluate(mail.Info(), &settings, &nQueryReason, 1);
    EXPECT_EQ(0, std::memcmp(before.data(), m_history->Header(), kHistoryRegionSize));

    INT32 nReason = -1;
    // The recording call has to come second: it adds the mail to the history, and a query after it
    // would be judged against six stored e-mails instead of five.
    const int bFired = m_history->Evaluate(mail.Info(), &settings, &nReason, 0);
    EXPECT_EQ(1, bQueryFired);
    EXPECT_EQ(bFired, bQueryFired);
    EXPECT_EQ(nReason, nQueryReason);
    // All five stored e-mails share the body checksum of "same", so every slot is like although
    // the new subject differs. The send-rate test comes earlier in the order and did not fire for
    // times 100 to 104 against 500.
    EXPECT_EQ(ReasonSimilarMails, nReason);
    EXPECT_EQ(6, Count());
}

TEST_F(RecordingTest, TestsRunInOrderAndTheMailIsRecordedWhateverFired)
{
    struct Case
    {
        const char *pszName;
        INT32 bRateCheck, bPatternCheck, bRecipientCheck;
        int bFired;
        INT32 nReason;
    };
    // The stored mail and the new one trip all three tests at once.
    const Case cases[] = {
        {"all on: send rate first", 1, 1, 1, 1, ReasonSendRate},
        {"rate off: similar mail", 0, 1, 1, 1, ReasonSimilarMails},
        {"rate and pattern off: recipients", 0, 0, 1, 1, ReasonTooManyRecipients},
        {"all off", 0, 0, 0, 0, ReasonNone},
        {"only rate", 1, 0, 0, 1, ReasonSendRate},
    };
    const UINT32 dwCrc = SendHistory::BodyChecksum("spread me", 9);
    for (const Case &c : cases) {
        // One stored e-mail is enough for the first two tests: it is one second older than the new
        // one and has the same subject and body. The 25 recipients set off the third. Switching
        // off the earlier checks then uncovers the next reason in order.
        Store({{"You won", dwCrc, 1000}});
        TestMail mail("You won", "spread me", 1001, 25);
        DetectionSettings settings = DefaultSettings();
        settings.bRateCheck = c.bRateCheck;
        settings.bPatternCheck = c.bPatternCheck;
        settings.bRecipientCheck = c.bRecipientCheck;
        INT32 nReason = -1;
        EXPECT_EQ(c.bFired, m_history->Evaluate(mail.Info(), &settings, &nReason, 0)) << c.pszName;
        EXPECT_EQ(c.nReason, nReason) << c.pszName;
        // Two e-mails even in the "all off" row: recording depends neither on a test having fired
        // nor on a check being enabled.
        EXPECT_EQ(2, Count()) << c.pszName;
        EXPECT_EQ(1001, Slot(1).tSent) << c.pszName;
    }
}

TEST_F(RecordingTest, FirstMailOfEmptyHistoryCanOnlyFireTheRecipientTest)
{
    const DetectionSettings settings = DefaultSettings();
    for (INT32 nRecipients : {1, 10}) {
        // Empties the history again; with the first round's e-mail still stored, the second would
        // not be the first mail, and its identical subject and body would be like it.
        SetUp();
        TestMail mail("first", "", 0, nRecipients);
        INT32 nReason = -1;
        EXPECT_EQ(nRecipients >= 10 ? 1 : 0, m_history->Evaluate(mail.Info(), &settings, &nReason, 0));
        EXPECT_EQ(nRecipients >= 10 ? ReasonTooManyRecipients : ReasonNone, nReason);
        EXPECT_EQ(1, Count());
    }
}

// N 21 looks 20 e-mails back, which in a full history is slot 0. Its time equals that of the new
// mail, so the distance 0 is within T 5. The later checks show that recording then dropped exactly
// that slot, leaving "stored 1" as the oldest.
TEST_F(RecordingTest, TwentyFirstMailIsTestedAgainstAllTwentyBeforeRecording)
{
    // Only slot 0 is close in time; were it dropped first the test would not fire.
    std::vector<INT32> times(20, 100);
    times[0] = 5000;
    StoreTimes(times);
    DetectionSettings settings = DefaultSettings();
    settings.nRateCount = 21;
    settings.nRateSeconds = 5;
    TestMail mail("late", "late", 5000, 1);
    INT32 nReason = -1;
    EXPECT_TRUE(m_history->Evaluate(mail.Info(), &settings, &nReason, 0));
    EXPECT_EQ(ReasonSendRate, nReason);
    EXPECT_EQ(20, Count());
    EXPECT_EQ(5000, Slot(19).tSent);
    EXPECT_STREQ("stored 1", Slot(0).szSubject);
}

TEST_F(RecordingTest, EvaluateWithoutMailOrSettingsLeavesTheReason)
{
    TestMail mail("x", "y", 1, 1);
    const DetectionSettings settings = DefaultSettings();
    // A value Evaluate has no reason to write, so finding it unchanged shows that the calls
    // returned before setting a reason.
    INT32 nReason = 77;
    EXPECT_FALSE(m_history->Evaluate(nullptr, &settings, &nReason, 0));
    EXPECT_FALSE(m_history->Evaluate(mail.Info(), nullptr, &nReason, 0));
    EXPECT_FALSE(m_history->Evaluate(mail.Info(), &settings, nullptr, 0));
    EXPECT_EQ(77, nReason);
    EXPECT_EQ(0, Count());
}

TEST(SendHistorySingleton, InstanceTwiceMapsOnce)
{
    // Starts without a singleton, whatever ran before in this process, so the next call really
    // creates one.
    SendHistory::Release();
    SendHistory *first = SendHistory::Instance();
    ASSERT_NE(nullptr, first);
    HistoryHeader *pView = first->Header();
    ASSERT_NE(nullptr, pView);
    // The slots begin 16 bytes into the view, right behind the header.
    EXPECT_EQ(reinterpret_cast<BYTE *>(pView) + 16, reinterpret_cast<BYTE *>(first->Slots()));
    EXPECT_EQ(first, SendHistory::Instance());
    EXPECT_TRUE(first->OpenRegion());
    // A second view would have landed elsewhere while the first is mapped.
    EXPECT_EQ(pView, first->Header());
    EXPECT_EQ(1, SendHistory::Release());
    EXPECT_EQ(1, SendHistory::Release()); // no singleton: nothing to do
}

TEST(SendHistorySingleton, HistoryEndsWithTheLastHandle)
{
    SendHistory::Release();
    SendHistory *history = SendHistory::Instance();
    ASSERT_NE(nullptr, history);
    ASSERT_NE(nullptr, history->Header());
    const TestEntry entry("kept?", 1, 1);
    ASSERT_TRUE(history->StatsMutex().Wait(INFINITE));
    // Makes Append write slot 0. That slot then has a subject length of 5, so the 0 read from it
    // at the end can only come from a new region and not from a reset count.
    history->Header()->nCount = 0;
    history->Append(&entry);
    history->StatsMutex().Release();
    EXPECT_EQ(1, SendHistory::Release());

    // Nobody else held the region, so the next one starts empty.
    history = SendHistory::Instance();
    ASSERT_NE(nullptr, history->Header());
    EXPECT_EQ(0, history->Header()->nCount);
    EXPECT_EQ(0u, history->Slots()[0].nSubjectLen);
    SendHistory::Release();
}

TEST(SendHistorySingleton, ThreadsRacingForTheFirstCallShareOneObject)
{
    constexpr int nThreads = 8;
    for (int round = 0; round < 25; ++round) {
        // Removes the object of the previous round, so that the threads race for its creation
        // every time and not just in round 0.
        SendHistory::Release();
        // A manual-reset event: one SetEvent lets all waiting threads go at once, and it stays
        // signaled for a thread that reaches the wait late. An auto-reset event would release one
        // thread and leave join waiting for the others.
        ravelgate::ScopedHandle start(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        SendHistory *seen[nThreads] = {};
        HistoryHeader *views[nThreads] = {};
        std::vector<std::thread> threads;
        for (int t = 0; t < nThreads; ++t)
            threads.emplace_back([&, t] {
                WaitForSingleObject(start.Get(), INFINITE);
                seen[t] = SendHistory::Instance();
                // Each thread writes only its own array elements and the main thread reads them
                // after join, so the arrays need no lock. If OpenRegion does not return 1, the
                // element stays null.
                if (seen[t] && seen[t]->OpenRegion() == 1)
                    views[t] = seen[t]->Header();
            });
        Sleep(5);
        SetEvent(start.Get());
        for (std::thread &thread : threads)
            thread.join();
        for (int t = 0; t < nThreads; ++t) {
            ASSERT_NE(nullptr, seen[t]);
            EXPECT_EQ(seen[0], seen[t]) << "round " << round;
            EXPECT_EQ(views[0], views[t]) << "round " << round;
        }
    }
    SendHistory::Release();
}

TEST(SendHistorySingleton, ThreadsRacingToOpenTheRegionMapOneView)
{
    // A singleton without a view: its mapping is made by whichever thread
    // comes first, and the others use that one.
    SendHistory::Release();
    SendHistory *history = SendHistory::Instance();
    ASSERT_NE(nullptr, history);
    for (int round = 0; round < 25; ++round) {
        // Instance has already mapped the region, so the view is closed first in each round. The
        // object itself stays, and the race is only about who maps it again.
        history->CloseRegion();
        ASSERT_EQ(nullptr, history->Header());
        ravelgate::ScopedHandle start(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        HistoryHeader *views[8] = {};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                WaitForSingleObject(start.Get(), INFINITE);
                if (history->OpenRegion() == 1)
                    views[t] = history->Header();
            });
        Sleep(5);
        SetEvent(start.Get());
        for (std::thread &thread : threads)
            thread.join();
        for (HistoryHeader *pView : views) {
            ASSERT_NE(nullptr, pView);
            EXPECT_EQ(views[0], pView);
        }
    }
    EXPECT_EQ(TRUE, history->CloseRegion());
    EXPECT_EQ(FALSE, history->CloseRegion()); // no view: 0
    SendHistory::Release();
}
