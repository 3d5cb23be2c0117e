// Between verdict calls the module keeps the settings store's DLL loaded
// and its alert mutex handle open. A host sees: every call still acts on
// the store's values of that moment, a store registered elsewhere takes
// over with the next call, and Ravelgate_UnInitialize or the unload gives
// back the DLL and the handle.
#include <gtest/gtest.h>

#include <objbase.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_mail_item.h"
#include "module_keeping/keeping_fixture.h"
#include "common/child_process.h"
#include "support/com_ptr.h"

namespace {

using namespace keepingtest;
using fakes::FakeMailItem;

constexpr const char *AlertMutex = "RAVELGATE_ALERT_MUTEX";

enum class Thread
{
    NoCom,
    Apartment
};

// Work on a thread of its own, without COM or in an STA that lasts for all
// of it (as a mail client's window thread).
void RunOn(Thread kind, const std::function<void()> &work)
{
    std::thread worker([&] {
        const bool bApartment = kind == Thread::Apartment && SUCCEEDED(CoInitialize(nullptr));
        work();
        if (bApartment)
            CoUninitialize();
    });
    worker.join();
}

bool IsLoaded(const std::string &path)
{
    return GetModuleHandleA(path.c_str()) != nullptr;
}

class KeepingTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Nothing of an earlier test may hold the store's DLL: the test
        // judges by whether it is loaded.
        ASSERT_FALSE(IsLoaded(m_store)) << m_store;
        ASSERT_EQ(CallRegistration(m_store, "DllRegisterServer"), S_OK) << m_store;
        WriteStoreValues(1, RecipientLimitFar);
        m_pMail.Attach(FakeMailItem::Create());
        m_pMail->SetText(MailPropertySubject, "Minutes of the meeting");
        m_pMail->SetText(MailPropertyBody, "See the attached notes.");
        m_pMail->SetText(MailPropertyRecipients, TestRecipients);
        m_pMail->SetTime(1000);
        ASSERT_TRUE(m_module.Loaded()) << RAVELGATE_MODULE_NAME << " beside the test";
    }
    void TearDown() override
    {
        m_module.Free();
        m_pMail.Reset();
        CallRegistration(m_store, "DllUnregisterServer");
        DeleteStoreValues();
    }

    LONG Call() { return m_module.Verdict(m_pMail.Get()); }

    const std::string m_store = BinFolder() + "RavelSettings.dll";
    ModuleUnderTest m_module;
    ravelgate::ComPtr<FakeMailItem> m_pMail;
};

struct FreshValueStep
{
    DWORD dwEnable;
    DWORD dwMaxRecipients;
    LONG nVerdict;
};

class ValuesOnEveryCall : public KeepingTest, public testing::WithParamInterface<Thread>
{
};

// Each call acts on what the store holds at that moment, also on the calls
// after the first, which find the store's DLL already loaded.
TEST_P(ValuesOnEveryCall, EachCallActsOnTheStoresCurrentValues)
{
    const FreshValueStep steps[] = {
        {1, RecipientLimitFar, VerdictAllow},    {1, RecipientLimitReached, VerdictStop},
        {1, RecipientLimitFar, VerdictAllow},    {0, RecipientLimitReached, VerdictAllow}, // the feature off
        {1, RecipientLimitReached, VerdictStop},
    };
    std::vector<LONG> verdicts;
    RunOn(GetParam(), [&] {
        for (const FreshValueStep &step : steps) {
            WriteStoreValues(step.dwEnable, step.dwMaxRecipients);
            verdicts.push_back(Call());
        }
    });
    ASSERT_EQ(verdicts.size(), sizeof steps / sizeof steps[0]);
    for (size_t i = 0; i < verdicts.size(); ++i)
        EXPECT_EQ(verdicts[i], steps[i].nVerdict) << "step " << i;
}

INSTANTIATE_TEST_SUITE_P(Threads, ValuesOnEveryCall, testing::Values(Thread::NoCom, Thread::Apartment),
                         [](const testing::TestParamInfo<Thread> &info) {
                             return std::string(info.param == Thread::NoCom ? "WithoutCom" : "InAnApartment");
                         });

// The DLL stays loaded from a thread without COM, whose own apartment goes
// with each call; UnInitialize or the unload lets go of it and of the alert
// mutex, and a call after UnInitialize keeps them again.
struct LetGoCase
{
    const char *pszName;
    bool bUnload; // free Tolvaran.dll rather than call UnInitialize
};

class LetGo : public KeepingTest, public testing::WithParamInterface<LetGoCase>
{
};

TEST_P(LetGo, UnInitializeAndUnloadGiveBackTheStoresDllAndTheAlertMutex)
{
    ASSERT_FALSE(MutexExists(AlertMutex)) << "another process holds the alert mutex";
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Call(), VerdictAllow);
        EXPECT_TRUE(IsLoaded(m_store)) << "call " << i << ": the store's DLL went with the apartment";
        EXPECT_TRUE(MutexExists(AlertMutex)) << "call " << i;
    }

    if (GetParam().bUnload) {
        m_module.Free();
    } else {
        EXPECT_EQ(m_module.UnInitialize(), 1);
    }
    EXPECT_FALSE(IsLoaded(m_store)) << "the store's DLL stayed loaded";
    EXPECT_FALSE(MutexExists(AlertMutex)) << "the alert mutex handle stayed open";

    if (!GetParam().bUnload) {
        WriteStoreValues(1, RecipientLimitReached);
        EXPECT_EQ(Call(), VerdictStop);
        EXPECT_TRUE(IsLoaded(m_store)) << "not kept again after UnInitialize";
        EXPECT_TRUE(MutexExists(AlertMutex));
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, LetGo, testing::Values(LetGoCase{"UnInitialize", false}, LetGoCase{"Unload", true}),
                         [](const testing::TestParamInfo<LetGoCase> &info) { return std::string(info.param.pszName); });

// A store registered at another path is the one used, and kept, from the
// next call on; the one before is let go. And back again.
TEST_F(KeepingTest, AStoreRegisteredElsewhereTakesOverWithTheNextCall)
{
    const std::string folder = BinFolder() + "keeping_moved";
    const std::string moved = folder + "\\RavelSettingsMoved.dll";
    CreateDirectoryA(folder.c_str(), nullptr);
    ASSERT_TRUE(CopyFileA(m_store.c_str(), moved.c_str(), FALSE)) << GetLastError();

    EXPECT_EQ(Call(), VerdictAllow);
    EXPECT_TRUE(IsLoaded(m_store));

    ASSERT_EQ(CallRegistration(moved, "DllRegisterServer"), S_OK);
    WriteStoreValues(1, RecipientLimitReached);
    EXPECT_EQ(Call(), VerdictStop) << "the moved store's values were not read";
    EXPECT_TRUE(IsLoaded(moved)) << "the moved store is not kept";
    EXPECT_FALSE(IsLoaded(m_store)) << "the old store is still held";
    WriteStoreValues(1, RecipientLimitFar);
    EXPECT_EQ(Call(), VerdictAllow);

    ASSERT_EQ(CallRegistration(m_store, "DllRegisterServer"), S_OK);
    EXPECT_EQ(Call(), VerdictAllow);
    EXPECT_TRUE(IsLoaded(m_store));
    EXPECT_FALSE(IsLoaded(moved)) << "the moved store is still held";

    m_module.Free();
    EXPECT_FALSE(IsLoaded(moved));
    EXPECT_FALSE(IsLoaded(m_store));
    EXPECT_TRUE(DeleteFileA(moved.c_str())) << GetLastError();
    RemoveDirectoryA(folder.c_str());
}

struct CycleCase
{
    const char *pszName;
    const char *pszEnd; // how each cycle lets go: "uninitialize" then free, or "free" alone
};

class VerdictCycles : public KeepingTest, public testing::WithParamInterface<CycleCase>
{
};

// A host that loads the module, judges one e-mail from a thread without
// COM and frees the module, again and again: every cycle loads and frees
// the store's DLL too, and nothing may stay behind.
TEST_P(VerdictCycles, LeaveNoThreadLocalIndexHandleOrLibraryBehind)
{
    m_module.Free();
    const std::string args =
        "\"" + BinFolder() + RAVELGATE_MODULE_NAME + "\" \"" + m_store + "\" 300 " + GetParam().pszEnd;
    std::string output;
    const int nExit = RunChild(SiblingPath("verdict_cycles.exe"), args, &output, 100000);
    ASSERT_EQ(nExit, 0) << "3: out of thread-local indexes; 4: a load failed; 5: a verdict was not 1; "
                           "6: a DLL stayed loaded\n"
                        << output;
    int nCycles = -1;
    unsigned nTlsBefore = 0, nTlsAfter = 0;
    unsigned long nHandlesBefore = 0, nHandlesAfter = 0;
    ASSERT_EQ(sscanf(output.c_str(),
                     "cycles=%d free_tls_before=%u free_tls_after=%u handles_before=%lu "
                     "handles_after=%lu",
                     &nCycles, &nTlsBefore, &nTlsAfter, &nHandlesBefore, &nHandlesAfter),
              5)
        << output;
    EXPECT_EQ(nCycles, 300);
    EXPECT_GT(nTlsBefore, 0u);
    EXPECT_EQ(nTlsAfter, nTlsBefore) << "thread-local indexes kept";
    EXPECT_GT(nHandlesBefore, 0u);
    EXPECT_EQ(nHandlesAfter, nHandlesBefore) << "handles kept";
}

INSTANTIATE_TEST_SUITE_P(Ends, VerdictCycles,
                         testing::Values(CycleCase{"UnInitializeThenFree", "uninitialize"},
                                         CycleCase{"FreeAlone", "free"}),
                         [](const testing::TestParamInfo<CycleCase> &info) { return std::string(info.param.pszName); });

} // namespace
