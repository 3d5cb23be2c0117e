// A busy wait of a few microseconds, finer than Sleep can wait: how long a
// writer stays inside a locked section, and when the test kills it.
#pragma once

#include <windows.h>

inline void SpinMicros(LONG nMicros)
{
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    do {
        YieldProcessor();
        QueryPerformanceCounter(&now);
    } while ((now.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart < nMicros);
}
