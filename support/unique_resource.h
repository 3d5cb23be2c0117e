// One owner for one Win32 resource: a handle, a mapped view, a registry key,
// a loaded library, a file search, local or C-runtime memory, a SID.
// Non-copyable, movable; Receive() hands out the slot for an out-parameter
// after freeing the old value.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <type_traits>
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
// zero (ERROR_SUCCESS, SEC_E_OK, a null pointer). A closer that returns
// nothing always worked.
enum class ClosedWhen
{
    NonZero,
    Zero
};

// How a handle type says "none held": null, for every pointer-like handle.
// A handle that is a structure specializes this where its closer is
// declared (support/security_handles.h).
template <typename T>
struct NoHandle
{
    static T Value() noexcept { return nullptr; }
    static bool Is(const T &v) noexcept { return v == nullptr; }
};

// Traits for a handle type closed by one function, which takes the handle
// or, for a structure, its address: NoHandle says what is empty, and so is
// INVALID_HANDLE_VALUE where bInvalidIsEmpty says so.
template <typename T, auto pfnClose, ClosedWhen eClosed = ClosedWhen::NonZero, bool bInvalidIsEmpty = false>
struct ClosedBy
{
    using Type = T;
    static Type Empty() noexcept { return NoHandle<T>::Value(); }
    static bool IsEmpty(Type v) noexcept
    {
        if constexpr (bInvalidIsEmpty)
            return NoHandle<T>::Is(v) || v == reinterpret_cast<Type>(INVALID_HANDLE_VALUE);
        else
            return NoHandle<T>::Is(v);
    }
    static bool Close(Type v) noexcept
    {
        if constexpr (std::is_invocable_v<decltype(pfnClose), Type>)
            return Judge([&] { return pfnClose(v); });
        else
            return Judge([&] { return pfnClose(&v); });
    }

private:
    template <typename Call>
    static bool Judge(Call call) noexcept
    {
        using Result = decltype(call());
        if constexpr (std::is_void_v<Result>) {
            call();
            return true;
        } else {
            const bool bZero = call() == Result();
            return eClosed == ClosedWhen::Zero ? bZero : !bZero;
        }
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

using HeapTextTraits = ClosedBy<char *, &std::free>;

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
