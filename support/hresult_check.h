// Early return on a failed HRESULT, for the COM edges: the failing code goes
// back to the caller unchanged, so nobody downstream guesses what went wrong.
#pragma once

#include <windows.h>

namespace ravelgate {

#define RAVELGATE_RETURN_IF_FAILED(expr)                                                                               \
    do {                                                                                                               \
        const HRESULT hrChecked_ = (expr);                                                                             \
        if (FAILED(hrChecked_))                                                                                        \
            return hrChecked_;                                                                                         \
    } while (0)

} // namespace ravelgate
