// One-time initialisation that works on every Win32 (no InitOnce on NT 4.0
// or Windows 95): the first caller runs the initialiser; callers that arrive
// while it runs wait until it has finished, so nobody reads a half-filled
// cache.
#pragma once

#include <windows.h>

namespace ravelgate {

class OnceFlag
{
public:
    template <typename Fn>
    void Run(Fn &&init)
    {
        if (InterlockedCompareExchange(&m_nState, Running, NotStarted) == NotStarted) {
            init();
            InterlockedExchange(&m_nState, Done);
            return;
        }
        // Sleep(1), not Sleep(0): Sleep(0) yields only to threads of equal
        // priority, so a higher-priority waiter could starve the initialiser.
        while (InterlockedCompareExchange(&m_nState, Done, Done) != Done)
            Sleep(1);
    }

private:
    enum : LONG
    {
        NotStarted = 0,
        Running = 1,
        Done = 2
    };
    volatile LONG m_nState = NotStarted;
};

} // namespace ravelgate
