#include "support/fault_guard.h"

#include <setjmp.h>

namespace ravelgate {

// i686 MinGW has no __try/__except. The guard links its own frame on the
// thread's structured exception chain (fs:0); its handler leaves with the C
// runtime's longjmp, which unwinds the chain down to the frame current at
// setjmp, i.e. ours. The frame must therefore still be linked when longjmp
// runs, and is unlinked only after setjmp has returned, on both paths.

namespace {

struct GuardFrame
{
    GuardFrame *pPrevious; // layout of a chain record: next, then handler
    void *pHandler;
    jmp_buf jbResume;
    volatile DWORD dwCode;
};

GuardFrame *ChainHead()
{
    GuardFrame *pHead;
    __asm__ __volatile__("movl %%fs:0, %0" : "=r"(pHead) : : "memory");
    return pHead;
}

void SetChainHead(GuardFrame *pHead)
{
    __asm__ __volatile__("movl %0, %%fs:0" : : "r"(pHead) : "memory");
}

// Severity bits 31-30 both set: an error (access violation, a foreign C++
// exception raised as 0xE06D7363, ...). Warnings and informational codes,
// such as a debugger's breakpoint or a thread-name notice, go on searching.
constexpr DWORD kErrorSeverity = 0xC0000000;

extern "C" EXCEPTION_DISPOSITION __cdecl GuardHandler(EXCEPTION_RECORD *pRecord, void *pFrame, CONTEXT *, void *)
{
    if (pRecord->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
        return ExceptionContinueSearch;
    if ((pRecord->ExceptionCode & kErrorSeverity) != kErrorSeverity)
        return ExceptionContinueSearch;
    GuardFrame *pGuard = static_cast<GuardFrame *>(pFrame);
    pGuard->dwCode = pRecord->ExceptionCode;
    longjmp(pGuard->jbResume, 1);
}

// C++ exceptions travel by DWARF unwinding and pass our chain record
// without unlinking it: stop them before they leave the guard.
__attribute__((noinline)) int CallCatching(GuardedCall pfnCall, void *pContext, std::exception_ptr *pThrown)
{
    try {
        pfnCall(pContext);
        return GuardReturned;
    } catch (...) {
        // Any exception at all: none may leave with our chain record linked.
        if (pThrown)
            *pThrown = std::current_exception();
        return GuardThrew;
    }
}

} // namespace

int RunGuarded(GuardedCall pfnCall, void *pContext, DWORD *pdwExceptionCode, std::exception_ptr *pThrown)
{
    GuardFrame frame;
    frame.pHandler = reinterpret_cast<void *>(&GuardHandler);
    frame.dwCode = 0;
    frame.pPrevious = ChainHead();
    SetChainHead(&frame);

    volatile int nOutcome = GuardFaulted;
    if (setjmp(frame.jbResume) == 0)
        nOutcome = CallCatching(pfnCall, pContext, pThrown);

    SetChainHead(frame.pPrevious);
    if (pdwExceptionCode)
        *pdwExceptionCode = frame.dwCode;
    return nOutcome;
}

} // namespace ravelgate
