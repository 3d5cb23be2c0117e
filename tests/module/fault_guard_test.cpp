// The fault guard: a processor fault or an exception inside the guarded
// call comes back as an outcome, the exception chain is restored, and the
// guard can be used again and nested.
#include "support/fault_guard.h"

#include <unknwn.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <new>
#include <stdexcept>

#include "common/child_process.h"
#include "support/com_object.h"
#include "support/unique_resource.h"

using namespace ravelgate;

namespace {

// A tiny COM interface whose one method faults, as a broken component's would.
struct IProbe : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Poke(LONG nValue) = 0;
};

} // namespace

__CRT_UUID_DECL(IProbe, 0x502a4a6c, 0x6b68, 0x406b, 0x9a, 0xab, 0xc9, 0x26, 0xe8, 0x18, 0xf7, 0x95)

namespace {

void *ChainHead()
{
    void *pHead;
    __asm__ __volatile__("movl %%fs:0, %0" : "=r"(pHead));
    return pHead;
}

// Read through a volatile pointer so the compiler cannot see the null and
// turn the write into a trap instruction.
int *volatile NullTarget = nullptr;

class FaultingProbe final : public ravelgate::ComObject<FaultingProbe, IProbe>
{
public:
    // Count 1, the caller's. Null when out of memory.
    static FaultingProbe *Create() { return new (std::nothrow) FaultingProbe; }
    HRESULT STDMETHODCALLTYPE Poke(LONG nValue) override
    {
        *NullTarget = nValue;
        return S_OK;
    }

private:
    friend class ravelgate::ComObject<FaultingProbe, IProbe>;
    FaultingProbe() = default;
    ~FaultingProbe() = default;
};

struct Probe
{
    IProbe *pProbe;
    // Volatile: the compiler cannot know a fault ends the call, and would
    // drop a store that a later one overwrites.
    volatile int nReached; // steps passed before the call ended
};

void PokeProbe(void *pv)
{
    Probe *p = static_cast<Probe *>(pv);
    p->nReached = 1;
    p->pProbe->Poke(7);
    p->nReached = 2;
}

void ReturnNormally(void *pv)
{
    static_cast<Probe *>(pv)->nReached = 2;
}

void ThrowCpp(void *pv)
{
    static_cast<Probe *>(pv)->nReached = 1;
    throw std::runtime_error("from inside the guard");
}

void RaiseForeignCppException(void *pv)
{
    static_cast<Probe *>(pv)->nReached = 1;
    RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 0, nullptr); // an MSVC throw
}

void DivideByZero(void *pv)
{
    static_cast<Probe *>(pv)->nReached = 1;
    volatile int nZero = 0;
    static_cast<Probe *>(pv)->nReached = 10 / nZero;
}

struct GuardCase
{
    const char *pszName;
    GuardedCall pfnCall;
    int nOutcome;
    DWORD dwCode;
    int nReached;
};

const GuardCase GuardCases[] = {
    {"Returns", ReturnNormally, GuardReturned, 0, 2},
    {"AccessViolationInComponent", PokeProbe, GuardFaulted, EXCEPTION_ACCESS_VIOLATION, 1},
    {"CppException", ThrowCpp, GuardThrew, 0, 1},
    {"ForeignCppException", RaiseForeignCppException, GuardFaulted, 0xE06D7363, 1},
    {"IntegerDivideByZero", DivideByZero, GuardFaulted, EXCEPTION_INT_DIVIDE_BY_ZERO, 1},
};

class FaultGuardTest : public ::testing::TestWithParam<GuardCase>
{
};

TEST_P(FaultGuardTest, ReportsOutcomeAndRestoresChain)
{
    const GuardCase &c = GetParam();
    FaultingProbe *pObject = FaultingProbe::Create();
    ASSERT_NE(pObject, nullptr);
    void *pHeadBefore = ChainHead();
    volatile int nCanary = 0x5A5A;

    // Repeatedly: a guard that recovers only once would corrupt the stack
    // or the chain on the second round.
    for (int i = 0; i < 50; ++i) {
        Probe probe = {pObject, 0};
        DWORD dwCode = 0xFFFFFFFF;
        ASSERT_EQ(RunGuarded(c.pfnCall, &probe, &dwCode), c.nOutcome) << "round " << i;
        EXPECT_EQ(dwCode, c.dwCode);
        EXPECT_EQ(probe.nReached, c.nReached);
        ASSERT_EQ(ChainHead(), pHeadBefore) << "exception chain not restored, round " << i;
    }
    EXPECT_EQ(nCanary, 0x5A5A);
    pObject->Release();
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultGuardTest, ::testing::ValuesIn(GuardCases),
                         [](const ::testing::TestParamInfo<GuardCase> &info) {
                             return std::string(info.param.pszName);
                         });

// A warning or a notice (a debugger's breakpoint, a thread-name notice)
// belongs to whoever handles it outside the guard: continued there, the
// call goes on and returns as usual. An error is the guard's, caught before
// any outer handler could continue it. guard_child.exe runs each inside an
// outer frame that continues whatever reaches it.
struct ContinuedCase
{
    const char *pszName;
    DWORD dwCode;
    const char *pszPrinted; // outcome, the guard's code, times continued outside, steps reached
};

const ContinuedCase ContinuedCases[] = {
    {"Breakpoint", EXCEPTION_BREAKPOINT, "outcome 0 code 0x00000000 continued 1 reached 2"},
    {"ThreadNameNotice", 0x406D1388, "outcome 0 code 0x00000000 continued 1 reached 2"},
    {"AccessViolation", EXCEPTION_ACCESS_VIOLATION, "outcome 1 code 0xC0000005 continued 0 reached 1"},
};

class ContinuedOutsideTest : public ::testing::TestWithParam<ContinuedCase>
{
};

TEST_P(ContinuedOutsideTest, PassesThroughTheGuardUnlessAnError)
{
    const ContinuedCase &c = GetParam();
    char szCode[16];
    std::snprintf(szCode, sizeof(szCode), "%08lX", static_cast<unsigned long>(c.dwCode));
    std::string output;
    ASSERT_EQ(RunChild(SiblingPath("guard_child.exe"), szCode, &output, 30000), 0) << output;
    const std::vector<std::string> lines = SplitLines(output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], c.pszPrinted);
}

INSTANTIATE_TEST_SUITE_P(Cases, ContinuedOutsideTest, ::testing::ValuesIn(ContinuedCases),
                         [](const ::testing::TestParamInfo<ContinuedCase> &info) {
                             return std::string(info.param.pszName);
                         });

struct Nested
{
    int nInnerOutcome;
    DWORD dwInnerCode;
    int nAfterInner;
};

void FaultInsideInnerGuard(void *pv)
{
    Nested *p = static_cast<Nested *>(pv);
    FaultingProbe *pObject = FaultingProbe::Create();
    if (!pObject)
        return; // the test sees no inner outcome
    Probe probe = {pObject, 0};
    p->nInnerOutcome = RunGuarded(PokeProbe, &probe, &p->dwInnerCode);
    pObject->Release();
    p->nAfterInner = 1;
}

void FaultAfterInnerGuard(void *pv)
{
    FaultInsideInnerGuard(pv);
    *NullTarget = 1;
    static_cast<Nested *>(pv)->nAfterInner = 2;
}

TEST(FaultGuard, InnerGuardCatchesItsOwnFaultAndOuterStillWorks)
{
    void *pHeadBefore = ChainHead();

    Nested nested = {-1, 0, 0};
    EXPECT_EQ(RunGuarded(FaultInsideInnerGuard, &nested, nullptr), GuardReturned);
    EXPECT_EQ(nested.nInnerOutcome, GuardFaulted);
    EXPECT_EQ(nested.dwInnerCode, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
    EXPECT_EQ(nested.nAfterInner, 1);

    // After the inner guard unlinked itself, a fault must reach the outer one.
    Nested second = {-1, 0, 0};
    DWORD dwOuterCode = 0;
    EXPECT_EQ(RunGuarded(FaultAfterInnerGuard, &second, &dwOuterCode), GuardFaulted);
    EXPECT_EQ(dwOuterCode, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
    EXPECT_EQ(second.nInnerOutcome, GuardFaulted);
    EXPECT_EQ(second.nAfterInner, 1);
    EXPECT_EQ(ChainHead(), pHeadBefore);
}

DWORD WINAPI FaultOnOwnThread(void *)
{
    FaultingProbe *pObject = FaultingProbe::Create();
    if (!pObject)
        return static_cast<DWORD>(-1);
    Probe probe = {pObject, 0};
    int nOutcome = RunGuarded(PokeProbe, &probe, nullptr);
    pObject->Release();
    return static_cast<DWORD>(nOutcome);
}

TEST(FaultGuard, WorksOnAnotherThread)
{
    ravelgate::ScopedHandle thread(CreateThread(nullptr, 0, FaultOnOwnThread, nullptr, 0, nullptr));
    ASSERT_TRUE(thread);
    ASSERT_EQ(WaitForSingleObject(thread.Get(), 30000), WAIT_OBJECT_0);
    DWORD dwExit = 0;
    GetExitCodeThread(thread.Get(), &dwExit);
    EXPECT_EQ(dwExit, static_cast<DWORD>(GuardFaulted));
}

} // namespace
