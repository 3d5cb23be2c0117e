// One owner for one Win32 resource: a handle, a mapped view, a registry key,
// a loaded library, a file search, local or C-runtime memory, a SID.
// Non-copyable, movable; Receive() hands out the slot for an out-parameter
// after freeing the old value.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <utility>

namespace ravelgate {

template <typename Traits>
class UniqueResource
{
public:
    using Type = typename Traits::Type;

    UniqueResource() noexcept : m_value(Traits::Empty()) {}
    explicit UniqueResource(Type value) noexcept : m_value(value) {}
    ~UniqueResource() { Reset(); }

    UniqueResource(const UniqueResource &) = delete;
    UniqueResource &operator=(const UniqueResource &) = delete;
    UniqueResource(UniqueResource &&other) noexcept : m_value(other.Detach()) {}
    UniqueResource &operator=(UniqueResource &&other) noexcept
    {
        if (this != &other)
            Attach(other.Detach());
        return *this;
    }

    Type Get() const noexcept { return m_value; }
    bool IsValid() const noexcept { return !Traits::IsEmpty(m_value); }
    explicit operator bool() const noexcept { return IsValid(); }

    // Frees the held value (if any) and takes ownership of value.
    void Attach(Type value) noexcept
    {
        Reset();
        m_value = value;
    }

    // Gives up ownership without freeing.
    Type Detach() noexcept
    {
        Type value = m_value;
        m_value = Traits::Empty();
        return value;
    }

    // Frees the held value; returns what the free reported (true when
    // nothing was held). The caller's last-error code survives: an owner
    // going out of scope between a failing call and its GetLastError must
    // not change the answer.
    bool Reset() noexcept
    {
        bool ok = true;
        if (!Traits::IsEmpty(m_value)) {
            const DWORD dwError = GetLastError();
            ok = Traits::Close(m_value);
            SetLastError(dwError);
        }
        m_value = Traits::Empty();
        return ok;
    }

    Type *Receive() noexcept
    {
        Reset();
        return &m_value;
    }

private:
    Type m_value;
};

// What a closing function returns when it worked: a non-zero BOOL, or
// zero (ERROR_SUCCESS, a null pointer).
enum class ClosedWhen
{
    NonZero,
    Zero
};

// Traits for a handle type closed by one function: null is empty, and so
// is INVALID_HANDLE_VALUE where bInvalidIsEmpty says so.
template <typename T, auto pfnClose, ClosedWhen eClosed = ClosedWhen::NonZero, bool bInvalidIsEmpty = false>
struct ClosedBy
{
    using Type = T;
    static Type Empty() noexcept { return nullptr; }
    static bool IsEmpty(Type v) noexcept
    {
        return v == nullptr || (bInvalidIsEmpty && v == reinterpret_cast<Type>(INVALID_HANDLE_VALUE));
    }
    static bool Close(Type v) noexcept
    {
        const bool bZero = pfnClose(v) == decltype(pfnClose(v))();
        return eClosed == ClosedWhen::Zero ? bZero : !bZero;
    }
};

using KernelHandleTraits = ClosedBy<HANDLE, &CloseHandle, ClosedWhen::NonZero, true>;
using MappedViewTraits = ClosedBy<void *, &UnmapViewOfFile>;
using RegistryKeyTraits = ClosedBy<HKEY, &RegCloseKey, ClosedWhen::Zero, true>;
using LibraryTraits = ClosedBy<HMODULE, &FreeLibrary>;
// FindFirstFile reports failure as INVALID_HANDLE_VALUE, not null.
using FindHandleTraits = ClosedBy<HANDLE, &FindClose, ClosedWhen::NonZero, true>;
using LocalMemoryTraits = ClosedBy<HLOCAL, &LocalFree, ClosedWhen::Zero>;
using SidTraits = ClosedBy<PSID, &FreeSid, ClosedWhen::Zero>;
using EventSourceTraits = ClosedBy<HANDLE, &DeregisterEventSource>;

struct HeapTextTraits
{
    using Type = char *;
    static Type Empty() noexcept { return nullptr; }
    static bool IsEmpty(Type p) noexcept { return p == nullptr; }
    static bool Close(Type p) noexcept
    {
        std::free(p);
        return true;
    }
};

using ScopedHandle = UniqueResource<KernelHandleTraits>;
using ScopedMappedView = UniqueResource<MappedViewTraits>;
using ScopedRegistryKey = UniqueResource<RegistryKeyTraits>;
using ScopedLibrary = UniqueResource<LibraryTraits>;
using ScopedFindHandle = UniqueResource<FindHandleTraits>;
using ScopedLocalMemory = UniqueResource<LocalMemoryTraits>;
using ScopedSid = UniqueResource<SidTraits>;
using ScopedEventSource = UniqueResource<EventSourceTraits>;
using ScopedHeapText = UniqueResource<HeapTextTraits>; // malloc'd, free'd

} // namespace ravelgate
