// NamedMutex: its life cycle, its waits, and the failures it reports.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "support/named_mutex.h"
#include "support/unique_resource.h"

using namespace ravelgate;

namespace {

// The process id keeps parallel runs apart and the tick count keeps successive runs apart. Two
// calls with one stem inside the same tick give the same name, so each test brings its own stem.
std::string UniqueName(const char *pszStem)
{
    return std::string(pszStem) + "_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount());
}

// A thread takes the mutex and ends without releasing it.
void AbandonFromAnotherThread(HANDLE hMutex)
{
    // The mutex must be obtainable here, or the endless wait would hang the join below. After the
    // join the thread has ended, so the mutex is already abandoned when the caller waits.
    std::thread owner([hMutex] { WaitForSingleObject(hMutex, INFINITE); });
    owner.join();
}

} // namespace

TEST(NamedMutex, CloseTwiceDoesNothing)
{
    NamedMutex mutex;
    ASSERT_TRUE(mutex.Create("RAVELGATE_TEST_MUTEX", FALSE));
    EXPECT_NE(nullptr, mutex.Handle());
    mutex.Close();
    EXPECT_EQ(nullptr, mutex.Handle());
    mutex.Close();
}

TEST(NamedMutex, TwoObjectsOnOneNameExcludeEachOther)
{
    const std::string name = UniqueName("rg_mutex_pair");
    NamedMutex first, second;
    ASSERT_TRUE(first.Create(name.c_str(), FALSE));
    ASSERT_TRUE(second.Create(name.c_str(), FALSE));
    ASSERT_TRUE(first.Wait(INFINITE));

    int nOtherGot = -1;
    // Ownership belongs to the thread, not to the handle. On this thread second.Wait(0) would
    // succeed as a recursive wait, so the attempt has to come from another one.
    std::thread other([&] {
        nOtherGot = second.Wait(0);
        // Gives back whatever was obtained; a thread that ended as owner would leave the mutex
        // abandoned and disturb the later checks.
        if (nOtherGot)
            second.Release();
    });
    other.join();
    EXPECT_EQ(0, nOtherGot); // WAIT_TIMEOUT gives 0

    EXPECT_TRUE(first.Release());
    std::thread after([&] {
        nOtherGot = second.Wait(0);
        if (nOtherGot)
            second.Release();
    });
    after.join();
    EXPECT_EQ(1, nOtherGot);
    EXPECT_FALSE(first.Release()); // not owned any more
}

TEST(NamedMutex, InitialOwnerHoldsItAtOnce)
{
    const std::string name = UniqueName("rg_mutex_owned");
    NamedMutex mutex;
    ASSERT_TRUE(mutex.Create(name.c_str(), TRUE));
    // One release succeeds and the next fails, so creation gave this thread exactly one level of
    // ownership.
    EXPECT_TRUE(mutex.Release());
    EXPECT_FALSE(mutex.Release());
}

TEST(NamedMutex, AbandonedMutexIsOwnedButWaitReportsZero)
{
    const std::string name = UniqueName("rg_mutex_abandoned");
    struct Case
    {
        bool bUseWaitAcquired;
        int nExpected;
    };
    for (const Case c : {Case{false, 0}, Case{true, 1}}) {
        NamedMutex mutex;
        ASSERT_TRUE(mutex.Create(name.c_str(), FALSE));
        AbandonFromAnotherThread(mutex.Handle());
        bool bAbandoned = false;
        // Windows hands an abandoned mutex to the waiter but returns WAIT_ABANDONED instead of
        // WAIT_OBJECT_0. Wait turns that into 0, while WaitAcquired gives 1 and sets the flag, so
        // a 0 from Wait does not prove that this thread owns nothing.
        const int nResult = c.bUseWaitAcquired ? mutex.WaitAcquired(INFINITE, &bAbandoned) : mutex.Wait(INFINITE);
        EXPECT_EQ(c.nExpected, nResult);
        if (c.bUseWaitAcquired) {
            EXPECT_TRUE(bAbandoned);
        }
        // Either way this thread owns it now and can release it.
        EXPECT_TRUE(mutex.Release());
        EXPECT_FALSE(mutex.Release());
    }
}

TEST(NamedMutex, WaitAcquiredReportsAnOrdinaryWaitAsNotAbandoned)
{
    const std::string name = UniqueName("rg_mutex_plain");
    NamedMutex mutex;
    ASSERT_TRUE(mutex.Create(name.c_str(), FALSE));
    // Starts as true so that the check below proves the call cleared it.
    bool bAbandoned = true;
    EXPECT_TRUE(mutex.WaitAcquired(INFINITE, &bAbandoned));
    EXPECT_FALSE(bAbandoned);
    EXPECT_TRUE(mutex.Release());
    // The flag pointer is optional.
    EXPECT_TRUE(mutex.WaitAcquired(0, nullptr));
    EXPECT_TRUE(mutex.Release());
}

TEST(NamedMutex, NameTakenByAnotherKindOfObjectGivesNoHandle)
{
    // Both the create and the open fail: the name is an event's.
    const std::string name = UniqueName("rg_mutex_taken");
    // Events and mutexes share one namespace. The event has to stay open for the whole test,
    // because the name disappears with its last handle.
    ravelgate::ScopedHandle event(CreateEventA(nullptr, TRUE, FALSE, name.c_str()));
    ASSERT_TRUE(event);
    EXPECT_EQ(nullptr, CreateSecuredMutex(name.c_str(), FALSE));

    NamedMutex mutex;
    EXPECT_FALSE(mutex.Create(name.c_str(), FALSE));
    EXPECT_EQ(nullptr, mutex.Handle());
    bool bAbandoned = true;
    EXPECT_FALSE(mutex.Wait(INFINITE)); // fails at once, no hang
    EXPECT_FALSE(mutex.WaitAcquired(INFINITE, &bAbandoned));
    // The flag started as true, so even a wait that fails must write it.
    EXPECT_FALSE(bAbandoned);
    EXPECT_FALSE(mutex.Release());
    mutex.Close();
}
