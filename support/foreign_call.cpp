#include "support/foreign_call.h"

namespace ravelgate {

void RunForeign(GuardedCall pfnCall, void *pContext)
{
    DWORD dwCode = 0;
    std::exception_ptr thrown;
    // Thrown only here, after the guard has unlinked its frame: an
    // exception must not pass a frame still on the chain.
    switch (RunGuarded(pfnCall, pContext, &dwCode, &thrown)) {
    case GuardFaulted:
        throw ComponentFault(dwCode);
    case GuardThrew:
        std::rethrow_exception(thrown);
    default:
        break;
    }
}

} // namespace ravelgate
