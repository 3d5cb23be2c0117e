// Raises one exception inside the fault guard, which runs inside an outer
// frame whose handler continues whatever reaches it, as a debugger
// continues a breakpoint or a thread-name notice; then prints what came of
// it. A program of its own, linked without the threads library as the
// shipped DLLs are: that library's vectored handler continues every
// thread-name notice before any frame sees it, so in a test executable the
// notice would never reach the guard.
//   usage: guard_child CODE   (hexadecimal; 80000003 is raised with int3)
//   prints: outcome N code 0xXXXXXXXX continued N reached N
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "support/fault_guard.h"

using namespace ravelgate;

namespace {

struct OuterFrame
{
    OuterFrame *pPrevious; // layout of a chain record: next, then handler
    void *pHandler;
    volatile int nContinued;
};

extern "C" EXCEPTION_DISPOSITION __cdecl ContinueEverything(EXCEPTION_RECORD *pRecord, void *pFrame, CONTEXT *pContext,
                                                            void *)
{
    if (pRecord->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
        return ExceptionContinueSearch;
    OuterFrame *pOuter = static_cast<OuterFrame *>(pFrame);
    pOuter->nContinued = pOuter->nContinued + 1;
    // The context points at the int3 again, as a debugger finds it: past it.
    if (pRecord->ExceptionCode == EXCEPTION_BREAKPOINT)
        pContext->Eip += 1;
    return ExceptionContinueExecution;
}

// What a program raises to name a thread for a debugger, with its arguments:
// type 0x1000, the name, the thread (-1 for the caller), flags.
constexpr DWORD ThreadNameNotice = 0x406D1388;
const ULONG_PTR ThreadNameArguments[] = {0x1000, reinterpret_cast<ULONG_PTR>("guarded worker"),
                                         static_cast<ULONG_PTR>(-1), 0};

struct Raised
{
    DWORD dwCode;
    volatile int nReached; // 2: the call went on after the exception
};

void Raise(void *pv)
{
    Raised *p = static_cast<Raised *>(pv);
    p->nReached = 1;
    if (p->dwCode == EXCEPTION_BREAKPOINT)
        __asm__ __volatile__("int3");
    else if (p->dwCode == ThreadNameNotice)
        RaiseException(p->dwCode, 0, 4, ThreadNameArguments);
    else
        RaiseException(p->dwCode, 0, 0, nullptr); // continuable, whatever its class
    p->nReached = 2;
}

OuterFrame *ChainHead()
{
    OuterFrame *pHead;
    __asm__ __volatile__("movl %%fs:0, %0" : "=r"(pHead) : : "memory");
    return pHead;
}

void SetChainHead(OuterFrame *pHead)
{
    __asm__ __volatile__("movl %0, %%fs:0" : : "r"(pHead) : "memory");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    Raised raised = {static_cast<DWORD>(std::strtoul(argv[1], nullptr, 16)), 0};
    OuterFrame outer = {ChainHead(), reinterpret_cast<void *>(&ContinueEverything), 0};
    SetChainHead(&outer);
    DWORD dwCode = 0xFFFFFFFF;
    const int nOutcome = RunGuarded(Raise, &raised, &dwCode);
    const bool bRestored = ChainHead() == &outer;
    SetChainHead(outer.pPrevious);
    if (!bRestored)
        return 3;
    std::printf("outcome %d code 0x%08lX continued %d reached %d\n", nOutcome, static_cast<unsigned long>(dwCode),
                outer.nContinued, raised.nReached);
    return 0;
}
