// What a suite call that can fail says when it does: one line for the user
// and, where the system gave one, the system's code (GetLastError,
// WSAGetLastError, an HRESULT), so that a caller can tell "not there" from
// "not allowed" without reading the text.
#pragma once

#include <string>

namespace ravelbase {

struct Failure
{
    unsigned long nCode = 0; // 0: the text alone says why
    std::string text;
};

// Fills *pFailure (when there is one) and returns false, so that a failing
// path reads "return Fail(pFailure, ...);".
bool Fail(Failure *pFailure, std::string text, unsigned long nCode = 0);
// The same with the calling thread's last system error as the code.
bool FailWithLastError(Failure *pFailure, std::string text);

// The system's own text for an error code (FormatMessage), without its line
// end; empty when the system has none.
std::string SystemMessage(unsigned long nCode);

} // namespace ravelbase
