/*
 * Runs the work on a fresh thread and waits for it, entering and leaving an apartment around it on
 * request.
 */
#include "bench_thread.h"

#include <windows.h>
#include <objbase.h>

#include <thread>

namespace bench {

const char *ThreadKindName(ThreadKind kind)
{
    return kind == ThreadKind::NoCom ? "thread without COM" : "thread in an STA";
}

bool RunOnThread(ThreadKind kind, const std::function<void()> &work)
{
    bool bRan = false;
    std::thread worker([&] {
        if (kind == ThreadKind::Apartment) {
            if (FAILED(CoInitialize(nullptr)))
                return;
        }
        work();
        bRan = true;
        if (kind == ThreadKind::Apartment)
            CoUninitialize();
    });
    // The join must come before bRan is read, since the worker writes it without a lock.
    worker.join();
    return bRan;
}

} // namespace bench
