#include "suite/base/failure.h"

#include <windows.h>

#include <utility>

namespace ravelbase {

bool Fail(Failure *pFailure, std::string text, unsigned long nCode)
{
    if (pFailure) {
        pFailure->nCode = nCode;
        pFailure->text = std::move(text);
    }
    return false;
}

bool FailWithLastError(Failure *pFailure, std::string text)
{
    // Read before anything else here can change it.
    const DWORD dwError = GetLastError();
    return Fail(pFailure, std::move(text), dwError);
}

} // namespace ravelbase
