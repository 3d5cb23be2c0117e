// Writer processes sending e-mails through the real module are killed at
// random moments, most of them while they hold the stats mutex. Throughout
// and afterwards the history must be whole, no survivor may hang, and
// every e-mail recorded must stay in the history until 20 newer ones push
// it out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "fault_mail.h"
#include "history_observer.h"
#include "kill_board_owner.h"
#include "spin_wait.h"

using namespace ravelgate;

namespace {

constexpr unsigned KillSeed = 20261222;
constexpr int Writers = 8;
constexpr int Victims = 3; // writers 0 to 2, each replaced after a kill but its last
constexpr int KillsPerVictim = 3;
constexpr int Mails = 500;
constexpr DWORD LockTimeoutMs = 30000;

LONG MailKey(const FaultMailId &id)
{
    return id.nWriter * FaultMailsPerWriter + id.nMail;
}

std::string MailName(LONG nKey)
{
    return "writer " + std::to_string(nKey / FaultMailsPerWriter) + " mail " +
           std::to_string(nKey % FaultMailsPerWriter);
}

// A writer process; one still running when the test ends is killed.
struct Writer
{
    int nWriter = -1;
    ChildProcess child;
    ~Writer()
    {
        if (child.Process() && WaitForSingleObject(child.Process(), 0) == WAIT_TIMEOUT)
            child.Terminate();
    }
};

class KillTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_board.Create());
        ASSERT_TRUE(m_history.Open());
        ASSERT_TRUE(m_history.Clear());
    }

    Writer *Start(int nWriter, LONG nLingerMicros, int nMails = Mails, bool bHangInWrite = false)
    {
        std::unique_ptr<Writer> writer(new Writer);
        writer->nWriter = nWriter;
        if (!m_board.StartWriter(&writer->child, nWriter, nMails, nLingerMicros, bHangInWrite))
            return nullptr;
        m_writers.push_back(std::move(writer));
        return m_writers.back().get();
    }

    // The history, under the mutex: sound, and in step with the record log.
    // Adds a failure and returns false when it is not. The controller reads
    // it as every owner of the mutex does: once a change that a dead owner
    // left half done is finished (a process can die in the middle of moving
    // 19 slots, and no order of writes keeps that whole at every instant).
    bool Sample(const std::set<int> &dead, std::vector<FaultMailId> *pIds = nullptr)
    {
        bool bAbandoned = false;
        bool bCompleted = false;
        if (!m_history.Lock(LockTimeoutMs, &bAbandoned, &bCompleted)) {
            ADD_FAILURE() << "the stats mutex stayed held for " << LockTimeoutMs << " ms";
            return false;
        }
        if (bAbandoned)
            ++m_nAbandonedSeen;
        if (bCompleted)
            ++m_nCompletedByController;
        if (bCompleted && !bAbandoned) {
            m_history.Unlock();
            ADD_FAILURE() << "a change to the history was left half done by an owner that released the mutex";
            return false;
        }
        std::vector<FaultMailId> ids;
        std::string why;
        bool bSound =
            FaultHistoryIsSound(m_history.Header(), m_history.Slots(), &ids, &why) && MatchesRecordLog(ids, dead, &why);
        m_history.Unlock();
        if (!bSound)
            ADD_FAILURE() << "history after " << m_nKills << " kills: " << why;
        if (pIds)
            *pIds = ids;
        return bSound;
    }

    // The slots that took a record number must be the newest records, in
    // order, with none left out; only a writer killed between recording
    // and numbering leaves a slot without a number.
    bool MatchesRecordLog(const std::vector<FaultMailId> &ids, const std::set<int> &dead, std::string *pWhy) const
    {
        const KillBoard *pBoard = m_board.Board();
        const LONG nNext = pBoard->nNextOrder;
        std::map<LONG, LONG> orderOf;
        for (LONG g = 0; g < nNext; ++g)
            if (const LONG nEntry = pBoard->log[g]; nEntry != -1)
                orderOf[nEntry] = g;
        const bool bFull = ids.size() == static_cast<size_t>(kHistoryCapacity);
        LONG nPrevious = -1;
        auto missingBetween = [&](LONG nFrom, LONG nTo, size_t nSlot) {
            for (LONG g = nFrom; g < nTo; ++g) {
                if (pBoard->log[g] != -1) {
                    *pWhy = "record " + std::to_string(g) + " (" + MailName(pBoard->log[g]) +
                            ") is missing before slot " + std::to_string(nSlot);
                    return true;
                }
            }
            return false;
        };
        for (size_t i = 0; i < ids.size(); ++i) {
            const auto it = orderOf.find(MailKey(ids[i]));
            if (it == orderOf.end()) {
                if (!dead.count(ids[i].nWriter)) {
                    *pWhy = "slot " + std::to_string(i) + " holds " + MailName(MailKey(ids[i])) +
                            ", which its living writer never recorded";
                    return false;
                }
                continue;
            }
            const LONG g = it->second;
            if (g <= nPrevious) {
                *pWhy = "slot " + std::to_string(i) + " holds record " + std::to_string(g) + " behind record " +
                        std::to_string(nPrevious);
                return false;
            }
            const LONG nFrom = nPrevious >= 0 ? nPrevious + 1 : (bFull ? g : 0);
            if (missingBetween(nFrom, g, i))
                return false;
            nPrevious = g;
        }
        const LONG nFrom = nPrevious >= 0 ? nPrevious + 1 : (bFull ? nNext : 0);
        return !missingBetween(nFrom, nNext, ids.size());
    }

    KillBoardOwner m_board;
    HistoryObserver m_history;
    std::vector<std::unique_ptr<Writer>> m_writers;
    int m_nAbandonedSeen = 0;         // by this process's own waits
    int m_nCompletedByController = 0; // changes a dead writer left half done
    int m_nKills = 0;
};

TEST_F(KillTest, KilledWritersLeaveAWholeHistoryAndSurvivorsLoseNothing)
{
    std::mt19937 rng(KillSeed);
    std::printf("kill test seed %u\n", KillSeed);
    // Victims stay a little inside each locked section, so a kill can land
    // while they hold the mutex.
    auto linger = [&] { return static_cast<LONG>(300 + rng() % 1200); };
    Writer *victims[Victims] = {};
    for (int w = 0; w < Writers; ++w) {
        Writer *pWriter = Start(w, w < Victims ? linger() : 0);
        ASSERT_NE(nullptr, pWriter) << "writer " << w << " did not start";
        if (w < Victims)
            victims[w] = pWriter;
    }
    int nNextWriter = Writers;
    SetEvent(m_board.StartEvent());

    std::vector<int> schedule;
    for (int v = 0; v < Victims; ++v)
        schedule.insert(schedule.end(), KillsPerVictim, v);
    std::shuffle(schedule.begin(), schedule.end(), rng);
    int killsLeft[Victims];
    std::fill(killsLeft, killsLeft + Victims, KillsPerVictim);

    std::set<int> dead;
    int nKillsInLock = 0;
    LONG nOrderAtLastKill = 0;
    for (int v : schedule) {
        const DWORD dwPause = 2 + rng() % 30;
        const DWORD dwPauseStart = GetTickCount();
        do {
            if (!Sample(dead))
                return;
            Sleep(1);
        } while (GetTickCount() - dwPauseStart < dwPause);

        Writer *victim = victims[v];
        volatile WriterBoard &board = m_board.Board()->writers[victim->nWriter];
        const DWORD dwWaitStart = GetTickCount();
        while (!board.nInLock) {
            ASSERT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(victim->child.Process(), 0))
                << "writer " << victim->nWriter << " ended before it could be killed";
            ASSERT_LT(GetTickCount() - dwWaitStart, 20000u)
                << "writer " << victim->nWriter << " never took the stats mutex";
            YieldProcessor();
        }
        // A random moment of its hold, or just after it.
        SpinMicros(static_cast<LONG>(rng() % (2 * board.nLingerMicros + 1)));
        ASSERT_TRUE(victim->child.Terminate());
        nOrderAtLastKill = m_board.Board()->nNextOrder;
        ++m_nKills;
        if (board.nInLock)
            ++nKillsInLock;
        dead.insert(victim->nWriter);
        if (!Sample(dead))
            return;
        if (--killsLeft[v] > 0) {
            victims[v] = Start(nNextWriter++, linger());
            ASSERT_NE(nullptr, victims[v]);
        }
    }

    // The survivors run to their end, sampled all along; none may hang.
    const DWORD dwEndStart = GetTickCount();
    for (;;) {
        bool bRunning = false;
        for (const auto &writer : m_writers)
            if (!dead.count(writer->nWriter) && WaitForSingleObject(writer->child.Process(), 0) == WAIT_TIMEOUT)
                bRunning = true;
        if (!bRunning)
            break;
        ASSERT_LT(GetTickCount() - dwEndStart, 120000u) << "a surviving writer hangs";
        if (!Sample(dead))
            return;
        Sleep(2);
    }

    for (const auto &writer : m_writers) {
        if (dead.count(writer->nWriter))
            continue;
        DWORD dwExit = 1;
        ASSERT_TRUE(writer->child.Finish(10000, &dwExit, nullptr));
        EXPECT_EQ(0u, dwExit) << "writer " << writer->nWriter;
        const volatile WriterBoard &board = m_board.Board()->writers[writer->nWriter];
        EXPECT_EQ(Mails, board.nReturned) << "writer " << writer->nWriter;
        EXPECT_EQ(0, board.nBadVerdicts) << "writer " << writer->nWriter << ", last bad verdict "
                                         << board.nLastBadVerdict;
        std::string missing;
        for (int i = 0; i < Mails; ++i)
            if (board.order[i] == -1)
                missing += " " + std::to_string(i);
        EXPECT_TRUE(missing.empty()) << "writer " << writer->nWriter << " mails not recorded:" << missing;
    }

    std::vector<FaultMailId> ids;
    ASSERT_TRUE(Sample(dead, &ids));
    const std::vector<LONG> afterLastKill = m_board.RecordLog(nOrderAtLastKill);
    ASSERT_GE(afterLastKill.size(), static_cast<size_t>(kHistoryCapacity))
        << "the survivors recorded too little after the last kill to fill the history";
    const std::vector<LONG> expected(afterLastKill.end() - kHistoryCapacity, afterLastKill.end());
    std::vector<LONG> actual;
    for (const FaultMailId &id : ids)
        actual.push_back(MailKey(id));
    EXPECT_EQ(expected, actual) << "the history is not the last 20 e-mails recorded";

    const LONG nAbandonedByWriters = m_board.Board()->nAbandonedSeen;
    std::printf("kill test seed %u: %d kills, %d while the victim held the stats mutex; "
                "abandoned mutex seen by writers %ld, by the controller %d; changes left half done, found by "
                "writers %ld, by the controller %d; %ld records\n",
                KillSeed, m_nKills, nKillsInLock, static_cast<long>(nAbandonedByWriters), m_nAbandonedSeen,
                static_cast<long>(m_board.Board()->nHalfDoneSeen), m_nCompletedByController,
                static_cast<long>(m_board.Board()->nNextOrder));
    EXPECT_GT(nKillsInLock, 0) << "no kill hit a holder of the mutex; the run proved nothing about it";
    EXPECT_GE(nAbandonedByWriters + m_nAbandonedSeen, nKillsInLock)
        << "a death inside the lock went unnoticed by the next owner";
}

// A writer killed in the middle of filling its slot: were the count raised
// before the slot is filled, it would leave an all-zero slot counted as an
// e-mail (no subject, no body, time 0), like every e-mail without a subject
// to the similar-mail test and sent at "no time apart" to the send-rate
// test, until 20 newer ones push it out.
TEST_F(KillTest, WriterKilledInsideTheSlotWriteLeavesNoBlankRecord)
{
    SetEvent(m_board.StartEvent());
    Writer *pFirst = Start(0, 0, 3);
    ASSERT_NE(nullptr, pFirst);
    DWORD dwExit = 1;
    ASSERT_TRUE(pFirst->child.Finish(30000, &dwExit, nullptr));
    ASSERT_EQ(0u, dwExit);
    Writer *pVictim = Start(1, 0, 1, true);
    ASSERT_NE(nullptr, pVictim);

    // The victim stops with the mutex held, in the middle of copying its
    // subject into the slot; there it dies.
    volatile WriterBoard &board = m_board.Board()->writers[1];
    const DWORD dwWaitStart = GetTickCount();
    while (!board.nInWrite) {
        ASSERT_LT(GetTickCount() - dwWaitStart, 20000u) << "the victim never reached the slot write";
        Sleep(1);
    }
    ASSERT_TRUE(pVictim->child.Terminate());
    ++m_nKills;
    const std::set<int> dead = {1};

    Writer *pNext = Start(2, 0, 2);
    ASSERT_NE(nullptr, pNext);
    ASSERT_TRUE(pNext->child.Finish(30000, &dwExit, nullptr));
    ASSERT_EQ(0u, dwExit);
    EXPECT_GE(m_board.Board()->nAbandonedSeen, 1) << "the next writer did not find the mutex abandoned";

    std::vector<FaultMailId> ids;
    ASSERT_TRUE(Sample(dead, &ids));
    std::vector<LONG> actual;
    for (const FaultMailId &id : ids)
        actual.push_back(MailKey(id));
    EXPECT_EQ(m_board.RecordLog(), actual);
}

} // namespace
