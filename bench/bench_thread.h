// Runs a piece of the benchmark on a thread of its own, either one that
// never enters COM (as a host's worker thread) or one that entered a
// single-threaded apartment before the work starts and stays in it (as a
// mail client's window thread).
#pragma once

#include <functional>

namespace bench {

enum class ThreadKind
{
    NoCom,
    Apartment
};

const char *ThreadKindName(ThreadKind kind);

// Blocks until the work has ended; false when the thread or its apartment
// could not be had.
bool RunOnThread(ThreadKind kind, const std::function<void()> &work);

} // namespace bench
