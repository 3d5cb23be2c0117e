// Runs a call so that a processor fault (an access violation inside a
// component we called, for example) or an exception comes back here instead
// of ending the host's process.
#pragma once

#include <windows.h>

#include <exception>

namespace ravelgate {

enum GuardOutcome
{
    GuardReturned = 0, // the call returned normally
    GuardFaulted = 1,  // a structured exception (processor fault) ended it
    GuardThrew = 2     // a C++ exception ended it
};

using GuardedCall = void (*)(void *pContext);

// Frames between here and the fault are abandoned without running their
// destructors: keep whatever the cleanup needs in *pContext, owned by the
// caller. *pdwExceptionCode (optional) receives the structured exception's
// code, 0 when there was none; *pThrown (optional) the C++ exception that
// ended the call, to be thrown again once the guard is gone.
int RunGuarded(GuardedCall pfnCall, void *pContext, DWORD *pdwExceptionCode, std::exception_ptr *pThrown = nullptr);

} // namespace ravelgate
