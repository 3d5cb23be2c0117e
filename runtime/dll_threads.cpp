// The thread primitives that the statically linked C++ runtime (unwinder
// frame registry, emulated thread-locals, exception pool, static-local
// guards) calls, for the DLLs we ship.
//
// The runtime's own library keeps a thread-local index, an event and a
// thread handle for every copy of itself and never gives them back, so a
// process that loads and frees one of our DLLs about a thousand times runs
// out of thread-local indexes and aborts. These versions hold no system
// object except the thread-local indexes that keys ask for, and those are
// freed when the DLL goes away.
//
// Only what the runtime calls is here. A DLL that wants more (threads,
// timed waits, mutex attributes) fails to link rather than falling back
// silently.
#include <windows.h>

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>

static_assert(sizeof(pthread_mutex_t) == sizeof(LONG), "a mutex is one interlocked word");
static_assert(sizeof(pthread_cond_t) == sizeof(LONG), "a condition is one interlocked word");
static_assert(sizeof(pthread_once_t) == sizeof(LONG), "a once flag is one interlocked word");

namespace {

// Waits for another thread without holding any object: yield for a few
// rounds, then sleep so that a lower-priority holder gets to run.
void Backoff(unsigned *pnRound)
{
    Sleep(*pnRound < 16 ? 0 : 1);
    ++*pnRound;
}

LONG Load(const volatile LONG *pnWord)
{
    return InterlockedCompareExchange(const_cast<volatile LONG *>(pnWord), 0, 0);
}

// A mutex word holds the kind's static initializer while unlocked (normal,
// error-checking or recursive; zero counts as normal) and the owner's thread
// id while locked. Error-checking and recursive mutexes that are held keep
// their kind, and a recursive one its depth, in a table entry that only the
// owner touches, so no mutex needs memory or a system object of its own.
constexpr LONG kMutexNormal = static_cast<LONG>(PTHREAD_MUTEX_INITIALIZER);
constexpr LONG kMutexRecursive = static_cast<LONG>(PTHREAD_RECURSIVE_MUTEX_INITIALIZER);
constexpr LONG kMutexErrorCheck = static_cast<LONG>(PTHREAD_ERRORCHECK_MUTEX_INITIALIZER);

volatile LONG *MutexWord(pthread_mutex_t *pMutex)
{
    return reinterpret_cast<volatile LONG *>(pMutex);
}

bool IsUnlocked(LONG nWord)
{
    return nWord == kMutexNormal || nWord == kMutexRecursive || nWord == kMutexErrorCheck || nWord == 0;
}

struct HeldMutex
{
    PVOID volatile pvWord; // the mutex's word; null: entry free
    LONG nKind;            // the word to put back on the last unlock
    LONG nDepth;           // locks beyond the first (recursive only)
};

constexpr unsigned kMaxHeldMutexes = 64;
HeldMutex g_held[kMaxHeldMutexes];

PVOID EntryKey(volatile LONG *pnWord)
{
    return const_cast<LONG *>(pnWord);
}

HeldMutex *FindHeld(volatile LONG *pnWord)
{
    for (HeldMutex &held : g_held)
        if (held.pvWord == EntryKey(pnWord))
            return &held;
    return nullptr;
}

HeldMutex *ClaimHeld(volatile LONG *pnWord)
{
    for (HeldMutex &held : g_held)
        if (InterlockedCompareExchangePointer(&held.pvWord, EntryKey(pnWord), nullptr) == nullptr)
            return &held;
    return nullptr;
}

void ReleaseHeld(HeldMutex *pHeld)
{
    InterlockedExchangePointer(&pHeld->pvWord, nullptr);
}

// Takes an unlocked word for this thread; 0, EBUSY (another thread got
// there first) or EAGAIN (no table entry left for a kind that needs one).
// The entry is made only once the word is ours, so a mutex never has two.
int TakeUnlocked(volatile LONG *pnWord, LONG nWord, LONG nSelf)
{
    if (InterlockedCompareExchange(pnWord, nSelf, nWord) != nWord)
        return EBUSY;
    if (nWord != kMutexRecursive && nWord != kMutexErrorCheck)
        return 0;
    HeldMutex *pHeld = ClaimHeld(pnWord);
    if (!pHeld) {
        InterlockedExchange(pnWord, nWord);
        return EAGAIN;
    }
    pHeld->nKind = nWord;
    pHeld->nDepth = 0;
    return 0;
}

// The owner locks again: deeper for a recursive mutex, refused otherwise
// (waiting would be for ever).
int LockAgain(volatile LONG *pnWord)
{
    HeldMutex *pHeld = FindHeld(pnWord);
    if (!pHeld || pHeld->nKind != kMutexRecursive)
        return EDEADLK;
    ++pHeld->nDepth;
    return 0;
}

// Once flags: 0 not run (the static initializer), 1 done, 2 running.
constexpr LONG kOnceDone = 1;
constexpr LONG kOnceRunning = 2;

// Keys: a small table of thread-local indexes with their destructors.
// Slot states: 0 free, 1 changing, 2 in use.
constexpr unsigned kMaxKeys = 16;
constexpr LONG kKeyFree = 0;
constexpr LONG kKeyChanging = 1;
constexpr LONG kKeyLive = 2;
constexpr int kDestructorRounds = 4;

struct KeySlot
{
    volatile LONG nState;
    DWORD dwIndex;
    void (*pfnDestructor)(void *);
    LONG nSerial; // order of creation
};

KeySlot g_keys[kMaxKeys];
volatile LONG g_nCleanupRegistered;
volatile LONG g_nKeySerial;

KeySlot *LiveKey(pthread_key_t key)
{
    if (key >= kMaxKeys || Load(&g_keys[key].nState) != kKeyLive)
        return nullptr;
    return &g_keys[key];
}

// The live key with a destructor made last before nBefore, or null.
KeySlot *NewestKeyBefore(LONG nBefore)
{
    KeySlot *pNewest = nullptr;
    for (unsigned nKey = 0; nKey < kMaxKeys; ++nKey) {
        KeySlot *pSlot = LiveKey(nKey);
        if (pSlot && pSlot->pfnDestructor && pSlot->nSerial < nBefore &&
            (!pNewest || pSlot->nSerial > pNewest->nSerial))
            pNewest = pSlot;
    }
    return pNewest;
}

// Runs the destructors of this thread's values, newest key first: the
// runtime's list of thread_local destructors is a key made after the key
// that holds the thread_local objects themselves, and must run before that
// storage is freed. A destructor may set values again, so a few rounds.
void RunThreadDestructors()
{
    for (int nRound = 0; nRound < kDestructorRounds; ++nRound) {
        bool bAny = false;
        LONG nBefore = MAXLONG;
        while (KeySlot *pSlot = NewestKeyBefore(nBefore)) {
            nBefore = pSlot->nSerial;
            void *pValue = TlsGetValue(pSlot->dwIndex);
            if (!pValue)
                continue;
            TlsSetValue(pSlot->dwIndex, nullptr);
            pSlot->pfnDestructor(pValue);
            bAny = true;
        }
        if (!bAny)
            break;
    }
}

// At unload: this thread's values are handed to their keys' destructors
// (the runtime frees its thread-local storage that way) and every index is
// given back. Values of other threads still running cannot be reached and
// are left to them. Destructors of thread_local objects are the C runtime's
// own list, which it does not run at unload; our DLLs have none. Registered
// when the first key is made, so it runs before the static destructors
// registered at load; a key used after it reads as empty.
void ReleaseKeysAtUnload()
{
    RunThreadDestructors();
    for (KeySlot &slot : g_keys) {
        if (InterlockedCompareExchange(&slot.nState, kKeyChanging, kKeyLive) != kKeyLive)
            continue;
        TlsFree(slot.dwIndex);
        InterlockedExchange(&slot.nState, kKeyFree);
    }
}

void NTAPI OnThreadNotification(PVOID, DWORD dwReason, PVOID)
{
    if (dwReason == DLL_THREAD_DETACH)
        RunThreadDestructors();
}

} // namespace

// The loader calls every callback in the image's thread-local directory when
// a thread ends, also for DLLs loaded at run time.
extern "C" {
extern const PIMAGE_TLS_CALLBACK kThreadNotificationCallback;
}
__attribute__((used, section(".CRT$XLF"))) const PIMAGE_TLS_CALLBACK kThreadNotificationCallback = OnThreadNotification;

extern "C" {

int pthread_once(pthread_once_t *pOnce, void (*pfnInit)(void))
{
    if (!pOnce || !pfnInit)
        return EINVAL;
    volatile LONG *pnState = reinterpret_cast<volatile LONG *>(pOnce);
    if (Load(pnState) == kOnceDone)
        return 0;
    if (InterlockedCompareExchange(pnState, kOnceRunning, 0) == 0) {
        pfnInit();
        InterlockedExchange(pnState, kOnceDone);
        return 0;
    }
    unsigned nRound = 0;
    LONG nState;
    while ((nState = Load(pnState)) == kOnceRunning)
        Backoff(&nRound);
    return nState == kOnceDone ? 0 : EINVAL;
}

int pthread_mutex_init(pthread_mutex_t *pMutex, const pthread_mutexattr_t *pAttr)
{
    if (!pMutex)
        return EINVAL;
    // Attributes cannot be made without the attribute calls, which are not
    // provided; only a zeroed (default) one can reach here.
    if (pAttr && *pAttr != 0)
        return ENOTSUP;
    InterlockedExchange(MutexWord(pMutex), kMutexNormal);
    return 0;
}

int pthread_mutex_destroy(pthread_mutex_t *pMutex)
{
    if (!pMutex)
        return EINVAL;
    return IsUnlocked(Load(MutexWord(pMutex))) ? 0 : EBUSY;
}

int pthread_mutex_trylock(pthread_mutex_t *pMutex)
{
    if (!pMutex)
        return EINVAL;
    volatile LONG *pnWord = MutexWord(pMutex);
    const LONG nSelf = static_cast<LONG>(GetCurrentThreadId());
    const LONG nWord = Load(pnWord);
    if (IsUnlocked(nWord))
        return TakeUnlocked(pnWord, nWord, nSelf);
    if (nWord == nSelf)
        return LockAgain(pnWord) == 0 ? 0 : EBUSY;
    return EBUSY;
}

int pthread_mutex_lock(pthread_mutex_t *pMutex)
{
    if (!pMutex)
        return EINVAL;
    volatile LONG *pnWord = MutexWord(pMutex);
    const LONG nSelf = static_cast<LONG>(GetCurrentThreadId());
    for (unsigned nRound = 0;;) {
        const LONG nWord = Load(pnWord);
        if (IsUnlocked(nWord)) {
            const int nTaken = TakeUnlocked(pnWord, nWord, nSelf);
            if (nTaken != EBUSY)
                return nTaken;
            continue;
        }
        if (nWord == nSelf)
            return LockAgain(pnWord);
        Backoff(&nRound);
    }
}

int pthread_mutex_unlock(pthread_mutex_t *pMutex)
{
    if (!pMutex)
        return EINVAL;
    volatile LONG *pnWord = MutexWord(pMutex);
    const LONG nSelf = static_cast<LONG>(GetCurrentThreadId());
    if (Load(pnWord) != nSelf)
        return EPERM;
    LONG nKind = kMutexNormal;
    if (HeldMutex *pHeld = FindHeld(pnWord)) {
        if (pHeld->nDepth > 0) {
            --pHeld->nDepth;
            return 0;
        }
        nKind = pHeld->nKind;
        ReleaseHeld(pHeld);
    }
    InterlockedExchange(pnWord, nKind);
    return 0;
}

// A condition is a generation count: a wait returns once it has moved on.
// Read under the caller's mutex, so a broadcast made after the caller
// checked its predicate is never missed; waking every waiter is allowed.
int pthread_cond_wait(pthread_cond_t *pCond, pthread_mutex_t *pMutex)
{
    if (!pCond || !pMutex)
        return EINVAL;
    volatile LONG *pnGeneration = reinterpret_cast<volatile LONG *>(pCond);
    const LONG nSeen = Load(pnGeneration);
    const int nUnlocked = pthread_mutex_unlock(pMutex);
    if (nUnlocked != 0)
        return nUnlocked;
    unsigned nRound = 0;
    while (Load(pnGeneration) == nSeen)
        Backoff(&nRound);
    return pthread_mutex_lock(pMutex);
}

int pthread_cond_broadcast(pthread_cond_t *pCond)
{
    if (!pCond)
        return EINVAL;
    InterlockedIncrement(reinterpret_cast<volatile LONG *>(pCond));
    return 0;
}

int pthread_key_create(pthread_key_t *pKey, void (*pfnDestructor)(void *))
{
    if (!pKey)
        return EINVAL;
    if (InterlockedCompareExchange(&g_nCleanupRegistered, 1, 0) == 0 && atexit(ReleaseKeysAtUnload) != 0) {
        InterlockedExchange(&g_nCleanupRegistered, 0);
        return EAGAIN;
    }
    const DWORD dwIndex = TlsAlloc();
    if (dwIndex == TLS_OUT_OF_INDEXES)
        return EAGAIN;
    for (unsigned nKey = 0; nKey < kMaxKeys; ++nKey) {
        KeySlot &slot = g_keys[nKey];
        if (InterlockedCompareExchange(&slot.nState, kKeyChanging, kKeyFree) != kKeyFree)
            continue;
        slot.dwIndex = dwIndex;
        slot.pfnDestructor = pfnDestructor;
        slot.nSerial = InterlockedIncrement(&g_nKeySerial);
        InterlockedExchange(&slot.nState, kKeyLive);
        *pKey = nKey;
        return 0;
    }
    TlsFree(dwIndex);
    return EAGAIN;
}

int pthread_key_delete(pthread_key_t key)
{
    if (key >= kMaxKeys || InterlockedCompareExchange(&g_keys[key].nState, kKeyChanging, kKeyLive) != kKeyLive)
        return EINVAL;
    TlsFree(g_keys[key].dwIndex);
    InterlockedExchange(&g_keys[key].nState, kKeyFree);
    return 0;
}

void *pthread_getspecific(pthread_key_t key)
{
    const KeySlot *pSlot = LiveKey(key);
    if (!pSlot)
        return nullptr;
    // The runtime reads its thread-locals between a failing call and the
    // caller's GetLastError; keep the caller's error.
    const DWORD dwError = GetLastError();
    void *pValue = TlsGetValue(pSlot->dwIndex);
    SetLastError(dwError);
    return pValue;
}

int pthread_setspecific(pthread_key_t key, const void *pValue)
{
    const KeySlot *pSlot = LiveKey(key);
    if (!pSlot)
        return EINVAL;
    return TlsSetValue(pSlot->dwIndex, const_cast<void *>(pValue)) ? 0 : ENOMEM;
}

} // extern "C"
