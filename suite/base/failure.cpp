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

std::string SystemMessage(unsigned long nCode)
{
    char szMessage[256] = {};
    const DWORD nLength = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, nCode, 0,
                                         szMessage, sizeof szMessage, nullptr);
    std::string message(szMessage, nLength);
    while (!message.empty() && (message.back() == '\r' || message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    return message;
}

} // namespace ravelbase
