// How long the upstream has not been reached: the proxy writes one event
// when no message has reached it for more than kUnreachableSeconds, and
// one more only after it was reached again. A server down for a minute
// (a restart) is no news for an administrator; five minutes of messages
// waiting is.
#pragma once

#include <windows.h>

#include <mutex>

namespace ravelproxy {

constexpr DWORD kUnreachableSeconds = 300;

class UpstreamWatch
{
public:
    // A message could not reach the upstream at msNow (GetTickCount):
    // true once, when the failures have lasted more than kUnreachableSeconds.
    bool Failed(DWORD msNow);
    // A message reached it: the next failure starts the count again.
    void Reached();

private:
    std::mutex m_lock;
    bool m_bFailing = false;
    bool m_bReported = false;
    DWORD m_msFirstFailure = 0;
};

} // namespace ravelproxy
