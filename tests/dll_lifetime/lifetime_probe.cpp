// lifetime_probe.dll: linked like the DLLs we ship, it uses every part of the
// C++ runtime that needs thread support (exceptions, thread_local with and
// without destructors, std::mutex, std::call_once, function-local statics)
// from several threads, for the tests to load, drive and free.
#include <windows.h>

#include <errno.h>
#include <pthread.h>

#include <mutex>
#include <stdexcept>
#include <vector>

#include "support/unique_resource.h"

#define PROBE_EXPORT extern "C" __declspec(dllexport)

namespace {

// Adds one to a caller's counter when its thread's copy is destroyed.
struct DestroyCounter
{
    volatile LONG *pnDestroyed = nullptr;
    ~DestroyCounter()
    {
        if (pnDestroyed)
            InterlockedIncrement(pnDestroyed);
    }
};

thread_local DestroyCounter t_destroyCounter;
thread_local int t_nValue;

template <typename Work>
struct Start
{
    HANDLE hGo;
    Work *pWork;
};

template <typename Work>
DWORD WINAPI StartThread(LPVOID pvStart)
{
    Start<Work> *pStart = static_cast<Start<Work> *>(pvStart);
    WaitForSingleObject(pStart->hGo, INFINITE);
    (*pStart->pWork)();
    return 0;
}

// Runs work on nThreads threads released together and waits for their end;
// false if a thread could not be started.
template <typename Work>
bool RunTogether(int nThreads, Work work)
{
    const ravelgate::ScopedHandle go(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!go)
        return false;
    Start<Work> start = {go.Get(), &work};
    std::vector<ravelgate::ScopedHandle> threads;
    bool bStarted = true;
    for (int n = 0; n < nThreads; ++n) {
        ravelgate::ScopedHandle thread(CreateThread(nullptr, 0, StartThread<Work>, &start, 0, nullptr));
        if (!thread) {
            bStarted = false;
            break;
        }
        threads.push_back(std::move(thread));
    }
    SetEvent(go.Get());
    for (const ravelgate::ScopedHandle &thread : threads)
        WaitForSingleObject(thread.Get(), INFINITE);
    return bStarted;
}

bool ThrowAndCatch(int nValue)
{
    try {
        if (nValue >= 0)
            throw std::runtime_error("probe");
    } catch (const std::runtime_error &) {
        return true;
    }
    return false;
}

// How long an initializer takes: long enough in the races for every thread
// to arrive while it runs.
DWORD g_dwInitDelayMs;

int SlowInit(volatile LONG *pnRuns)
{
    InterlockedIncrement(pnRuns);
    Sleep(g_dwInitDelayMs);
    return 42;
}

volatile LONG g_nStaticInits;

int StaticValue()
{
    static const int s_nValue = SlowInit(&g_nStaticInits);
    return s_nValue;
}

} // namespace

// Exceptions thrown and caught on nThreads threads at once; the number caught.
PROBE_EXPORT LONG CatchOnThreads(int nThreads, int nRounds)
{
    volatile LONG nCaught = 0;
    if (!RunTogether(nThreads, [&] {
            for (int n = 0; n < nRounds; ++n)
                if (ThrowAndCatch(n))
                    InterlockedIncrement(&nCaught);
        }))
        return -1;
    return nCaught;
}

// A plain counter raised under a std::mutex (lock, or spinning on try_lock)
// from nThreads threads; the final count.
PROBE_EXPORT LONG CountUnderMutex(int nThreads, int nRounds, int bTryLock)
{
    std::mutex mutex;
    LONG nCount = 0;
    if (!RunTogether(nThreads, [&] {
            for (int n = 0; n < nRounds; ++n) {
                if (bTryLock) {
                    while (!mutex.try_lock())
                        Sleep(0);
                } else {
                    mutex.lock();
                }
                // Read, give the processor away now and then, write: lost
                // updates show if two threads get in at once.
                const LONG nSeen = nCount;
                if (n % 16 == 0)
                    Sleep(0);
                nCount = nSeen + 1;
                mutex.unlock();
            }
        }))
        return -1;
    return nCount;
}

// std::call_once and a function-local static, first used by nThreads threads
// at once; how often each initializer ran, and whether every thread saw the
// initialized value. Call once per load (the static is the DLL's).
PROBE_EXPORT int InitRaces(int nThreads, LONG *pnCallOnceRuns, LONG *pnStaticInits)
{
    g_dwInitDelayMs = 50;
    std::once_flag once;
    volatile LONG nCallOnceRuns = 0;
    volatile LONG nWrongValues = 0;
    if (!RunTogether(nThreads, [&] {
            std::call_once(once, [&] { SlowInit(&nCallOnceRuns); });
            if (StaticValue() != 42)
                InterlockedIncrement(&nWrongValues);
        }))
        return -1;
    *pnCallOnceRuns = nCallOnceRuns;
    *pnStaticInits = g_nStaticInits;
    return nWrongValues == 0 ? 1 : 0;
}

// A thread that gives its thread_local object the caller's counter and ends;
// the thread's own thread_local int as it found it (0 when per-thread).
PROBE_EXPORT int LocalsOnThread(volatile LONG *pnDestroyed)
{
    int nFound = -1;
    if (!RunTogether(1, [&] {
            nFound = t_nValue;
            t_nValue = 5;
            t_destroyCounter.pnDestroyed = pnDestroyed;
        }))
        return -1;
    return nFound;
}

// The calling thread's thread_local object and int.
PROBE_EXPORT int SetCallerLocals(volatile LONG *pnDestroyed, int nValue)
{
    t_destroyCounter.pnDestroyed = pnDestroyed;
    const int nOld = t_nValue;
    t_nValue = nValue;
    return nOld;
}

// The calling thread's thread_local int alone: a thread_local object with a
// destructor keeps the DLL loaded until its thread ends (the C runtime holds
// a reference for the destructor), this one does not.
PROBE_EXPORT int SetCallerValue(int nValue)
{
    const int nOld = t_nValue;
    t_nValue = nValue;
    return nOld;
}

// One sequence of mutex calls per case; the code of its last call.
PROBE_EXPORT int MutexCase(int nCase)
{
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_t recursive = PTHREAD_RECURSIVE_MUTEX_INITIALIZER;
    pthread_mutex_t errorCheck = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER;
    int nResult = -1;
    switch (nCase) {
    case 0: // unlock without lock
        return pthread_mutex_unlock(&mutex);
    case 1: // lock twice on one thread
        pthread_mutex_lock(&mutex);
        return pthread_mutex_lock(&mutex);
    case 2: // destroy while locked
        pthread_mutex_lock(&mutex);
        return pthread_mutex_destroy(&mutex);
    case 3: // unlock from a thread that does not hold it
        pthread_mutex_lock(&mutex);
        RunTogether(1, [&] { nResult = pthread_mutex_unlock(&mutex); });
        return nResult;
    case 4: // try_lock while another thread holds it
        pthread_mutex_lock(&mutex);
        RunTogether(1, [&] { nResult = pthread_mutex_trylock(&mutex); });
        return nResult;
    case 5: // recursive, locked twice and unlocked once: still held
        pthread_mutex_lock(&recursive);
        pthread_mutex_lock(&recursive);
        pthread_mutex_unlock(&recursive);
        RunTogether(1, [&] { nResult = pthread_mutex_trylock(&recursive); });
        return nResult;
    case 6: // recursive, locked twice and unlocked twice: free for others
        pthread_mutex_lock(&recursive);
        pthread_mutex_trylock(&recursive);
        pthread_mutex_unlock(&recursive);
        pthread_mutex_unlock(&recursive);
        RunTogether(1, [&] {
            nResult = pthread_mutex_lock(&recursive);
            pthread_mutex_unlock(&recursive);
        });
        return nResult;
    case 7: // error-checking keeps its kind across a lock and unlock
        pthread_mutex_lock(&errorCheck);
        pthread_mutex_unlock(&errorCheck);
        pthread_mutex_lock(&errorCheck);
        return pthread_mutex_lock(&errorCheck);
    default:
        return -1;
    }
}

// One of everything, on this thread and on two threads of their own; 1 when
// all of it behaved. Called once per load by the load-cycle test. (A
// thread_local object with a destructor keeps the DLL loaded until its
// thread ends, so this thread's own thread-locals here have none.)
PROBE_EXPORT int ExerciseRuntime()
{
    int nFailed = 0;
    if (!ThrowAndCatch(1))
        nFailed |= 2;
    if (StaticValue() != 42)
        nFailed |= 4;
    t_nValue = 3;
    std::once_flag once;
    int nOnce = 0;
    std::call_once(once, [&] { ++nOnce; });
    if (nOnce != 1)
        nFailed |= 8;

    std::mutex mutex;
    volatile LONG nCaught = 0;
    volatile LONG nThreadsDestroyed = 0;
    LONG nCount = 0;
    if (!RunTogether(2, [&] {
            if (ThrowAndCatch(2))
                InterlockedIncrement(&nCaught);
            t_destroyCounter.pnDestroyed = &nThreadsDestroyed;
            std::lock_guard<std::mutex> lock(mutex);
            ++nCount;
        }))
        nFailed |= 16;
    if (nCaught != 2)
        nFailed |= 32;
    if (nCount != 2)
        nFailed |= 64;
    if (nThreadsDestroyed != 2)
        nFailed |= 128;
    return nFailed ? nFailed : 1;
}
