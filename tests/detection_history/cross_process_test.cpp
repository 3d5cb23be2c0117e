// The history shared by real processes: each child is history_child.exe,
// linking the same module code.
#include "history_fixture.h"

#include <map>
#include <sstream>

#include "history_mail.h"
#include "common/child_process.h"

using namespace ravelgate;

namespace {

struct DumpedSlot
{
    UINT32 nSubjectLen;
    UINT32 dwBodyCrc;
    INT32 tSent;
    std::string subject;
};

struct Dump
{
    long nCount = -999;
    std::vector<DumpedSlot> slots;
};

std::string Child()
{
    return SiblingPath("history_child.exe");
}

Dump ParseDump(const std::string &output)
{
    Dump dump;
    for (const std::string &line : SplitLines(output)) {
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "count") {
            in >> dump.nCount;
        } else if (word == "slot") {
            int i = 0;
            DumpedSlot slot = {};
            in >> i >> slot.nSubjectLen >> std::hex >> slot.dwBodyCrc >> std::dec >> slot.tSent;
            in.get();
            std::getline(in, slot.subject);
            dump.slots.push_back(slot);
        }
    }
    return dump;
}

Dump DumpFromChild()
{
    std::string output;
    EXPECT_EQ(0, RunChild(Child(), "dump", &output));
    return ParseDump(output);
}

// A slot written by an "evaluate" child: its time names writer and mail,
// and subject, length and checksum must all belong to that same mail.
bool SlotIsWhole(const DumpedSlot &slot, int *pnWriter, int *pnMail)
{
    const int nStamp = slot.tSent - 1000000;
    if (nStamp < 0)
        return false;
    *pnWriter = nStamp / 1000;
    *pnMail = nStamp % 1000;
    const std::string subject = WriterSubject(*pnWriter, *pnMail);
    const std::string body = WriterBody(*pnWriter, *pnMail);
    return slot.subject == subject && slot.nSubjectLen == subject.size() &&
           slot.dwBodyCrc == SendHistory::BodyChecksum(body.c_str(), static_cast<UINT32>(body.size()));
}

std::string UniqueName(const char *pszStem)
{
    return std::string(pszStem) + "_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount());
}

} // namespace

using CrossProcessTest = HistoryTest;

TEST_F(CrossProcessTest, MailsRecordedByOneProcessAreSeenByTheNext)
{
    ASSERT_EQ(0, RunChild(Child(), "record \"Status report\" 0000abcd 100", nullptr));
    ASSERT_EQ(0, RunChild(Child(), "record - 00000000 200", nullptr));
    const Dump dump = DumpFromChild();
    ASSERT_EQ(2, dump.nCount);
    ASSERT_EQ(2u, dump.slots.size());
    EXPECT_EQ("Status report", dump.slots[0].subject);
    EXPECT_EQ(13u, dump.slots[0].nSubjectLen);
    EXPECT_EQ(0xABCDu, dump.slots[0].dwBodyCrc);
    EXPECT_EQ(100, dump.slots[0].tSent);
    EXPECT_EQ("", dump.slots[1].subject);
    EXPECT_EQ(0u, dump.slots[1].nSubjectLen);
    EXPECT_EQ(200, dump.slots[1].tSent);

    // And this process sees them in its own view.
    EXPECT_EQ(2, Count());
    EXPECT_STREQ("Status report", Slot(0).szSubject);
}

TEST(CrossProcess, HistoryEndsWhenNoProcessHoldsTheRegion)
{
    SendHistory::Release(); // this process holds nothing
    ASSERT_EQ(0, RunChild(Child(), "record lonely 1 1", nullptr));
    std::string output;
    ASSERT_EQ(0, RunChild(Child(), "dump", &output));
    EXPECT_EQ(0, ParseDump(output).nCount);
}

TEST_F(CrossProcessTest, EightProcessesRecordingAtOnceLoseNothing)
{
    const std::string startName = UniqueName("rg_history_start");
    ravelgate::ScopedHandle start(CreateEventA(nullptr, TRUE, FALSE, startName.c_str()));
    ASSERT_TRUE(start);
    constexpr int nWriters = 8;
    constexpr int nMails = 2; // 16 records fit the history: every one must be there
    std::vector<ChildProcess> children(nWriters);
    for (int w = 0; w < nWriters; ++w)
        ASSERT_TRUE(children[w].Start(Child(), "evaluate " + std::to_string(w) + " " + std::to_string(nMails) + " " +
                                                   startName));
    Sleep(300);
    SetEvent(start.Get());
    for (ChildProcess &child : children) {
        DWORD dwExit = 1;
        ASSERT_TRUE(child.Finish(60000, &dwExit, nullptr));
        EXPECT_EQ(0u, dwExit);
    }

    const Dump dump = DumpFromChild();
    ASSERT_EQ(nWriters * nMails, dump.nCount);
    std::map<std::pair<int, int>, int> seen;
    for (const DumpedSlot &slot : dump.slots) {
        int nWriter = -1, nMail = -1;
        ASSERT_TRUE(SlotIsWhole(slot, &nWriter, &nMail)) << "torn slot, time " << slot.tSent;
        ++seen[{nWriter, nMail}];
    }
    for (int w = 0; w < nWriters; ++w)
        for (int i = 0; i < nMails; ++i)
            EXPECT_EQ(1, (seen[{w, i}])) << "writer " << w << " mail " << i;
}

TEST_F(CrossProcessTest, EightProcessesOverflowingTheHistoryLeaveNoTornSlot)
{
    const std::string startName = UniqueName("rg_history_flood");
    ravelgate::ScopedHandle start(CreateEventA(nullptr, TRUE, FALSE, startName.c_str()));
    constexpr int nWriters = 8;
    std::vector<ChildProcess> children(nWriters);
    for (int w = 0; w < nWriters; ++w)
        ASSERT_TRUE(children[w].Start(Child(), "evaluate " + std::to_string(w) + " 30 " + startName));
    Sleep(300);
    SetEvent(start.Get());
    for (ChildProcess &child : children) {
        DWORD dwExit = 1;
        ASSERT_TRUE(child.Finish(120000, &dwExit, nullptr));
        EXPECT_EQ(0u, dwExit);
    }
    const Dump dump = DumpFromChild();
    ASSERT_EQ(20, dump.nCount);
    std::map<int, int> lastMailOfWriter;
    for (const DumpedSlot &slot : dump.slots) {
        int nWriter = -1, nMail = -1;
        ASSERT_TRUE(SlotIsWhole(slot, &nWriter, &nMail)) << "torn slot, time " << slot.tSent;
        // Each writer's mails stay in the order it recorded them.
        if (lastMailOfWriter.count(nWriter)) {
            EXPECT_LT(lastMailOfWriter[nWriter], nMail);
        }
        lastMailOfWriter[nWriter] = nMail;
    }
}

class KilledHolderTest : public HistoryTest
{
protected:
    // Starts a child that takes the stats mutex (optionally writing a count)
    // and kills it while it holds the mutex.
    void KillWhileHolding(const std::string &countArg)
    {
        const std::string heldName = UniqueName("rg_history_held");
        ravelgate::ScopedHandle held(CreateEventA(nullptr, TRUE, FALSE, heldName.c_str()));
        ChildProcess holder;
        ASSERT_TRUE(holder.Start(Child(), "hold " + heldName + " " + countArg));
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(held.Get(), 60000));
        ASSERT_TRUE(holder.Terminate());
    }
};

TEST_F(KilledHolderTest, NextWaiterOwnsTheAbandonedMutex)
{
    ASSERT_NO_FATAL_FAILURE(KillWhileHolding(""));
    bool bAbandoned = false;
    ASSERT_TRUE(m_history->StatsMutex().WaitAcquired(INFINITE, &bAbandoned));
    EXPECT_TRUE(bAbandoned);
    EXPECT_TRUE(m_history->StatsMutex().Release());
    EXPECT_TRUE(MutexIsFree(m_history->StatsMutex().Handle()));
}

TEST_F(KilledHolderTest, OthersGoOnAndCheckTheHistoryFirst)
{
    struct Case
    {
        const char *pszCount; // what the dying holder left as count
        long nAfter;          // count after one more process recorded
    };
    const Case cases[] = {{"", 4}, {"3", 4}, {"-1", 1}, {"21", 1}, {"0x7FFFFFFF", 1}};
    for (const Case &c : cases) {
        StoreTimes({10, 20, 30});
        ASSERT_NO_FATAL_FAILURE(KillWhileHolding(c.pszCount));
        // Another process, the first to wait after the death, records a mail.
        std::string output;
        ASSERT_EQ(0, RunChild(Child(), "evaluate 3 1", &output, 60000)) << c.pszCount;
        const Dump dump = DumpFromChild();
        EXPECT_EQ(c.nAfter, dump.nCount) << "count left " << c.pszCount;
        ASSERT_EQ(static_cast<size_t>(c.nAfter), dump.slots.size());
        int nWriter = -1, nMail = -1;
        EXPECT_TRUE(SlotIsWhole(dump.slots.back(), &nWriter, &nMail));
        EXPECT_EQ(3, nWriter);
        if (c.nAfter == 1) {
            // The rest of the history was cleared, not left behind.
            EXPECT_TRUE(AllZero(&Slot(1), (kHistoryCapacity - 1) * sizeof(HistorySlot)));
        }
    }
}

// A thread killed while it uses the history (a host's thread ended by
// TerminateThread) must not leave anything closed that the process's exit
// then waits for. The child kills 200 such threads at moments of their own
// and then releases the history as its exit does.
TEST(CrossProcess, ThreadsKilledWhileUsingTheRegionDoNotHangTheRelease)
{
    SendHistory::Release();
    std::string output;
    EXPECT_EQ(0, RunChild(Child(), "killusers 200", &output, 60000)) << output;
    EXPECT_NE(std::string::npos, output.find("killed 200")) << output;
    EXPECT_NE(std::string::npos, output.find("released")) << output;
}
