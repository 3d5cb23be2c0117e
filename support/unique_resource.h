// One owner for one Win32 resource: a handle, a mapped view, a registry key,
// a loaded library, local or C-runtime memory, a SID. Non-copyable, movable;
// Receive() hands out the slot for an out-parameter after freeing the old
// value.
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
    // nothing was held).
    bool Reset() noexcept
    {
        bool ok = true;
        if (!Traits::IsEmpty(m_value))
            ok = Traits::Close(m_value);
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

struct KernelHandleTraits
{
    using Type = HANDLE;
    static Type Empty() noexcept { return nullptr; }
    static bool IsEmpty(Type h) noexcept { return h == nullptr || h == INVALID_HANDLE_VALUE; }
    static bool Close(Type h) noexcept { return CloseHandle(h) != FALSE; }
};

struct MappedViewTraits
{
    using Type = void *;
    static Type Empty() noexcept { return nullptr; }
    static bool IsEmpty(Type p) noexcept { return p == nullptr; }
    static bool Close(Type p) noexcept { return UnmapViewOfFile(p) != FALSE; }
};

struct RegistryKeyTraits
{
    using Type = HKEY;
    static Type Empty() noexcept { return nullptr; }
    static bool IsEmpty(Type k) noexcept { return k == nullptr || k == INVALID_HANDLE_VALUE; }
    static bool Close(Type k) noexcept { return RegCloseKey(k) == ERROR_SUCCESS; }
};

struct LibraryTraits
{
    using Type = HMODULE;
    static Type Empty() noexcept { return nullptr; }
    static bool IsEmpty(Type m) noexcept { return m == nullptr; }
    static bool Close(Type m) noexcept { return FreeLibrary(m) != FALSE; }
};

struct LocalMemoryTraits
{
    using Type = HLOCAL;
    static Type Empty() noexcept { return nullptr; }
    static bool IsEmpty(Type p) noexcept { return p == nullptr; }
    static bool Close(Type p) noexcept { return LocalFree(p) == nullptr; }
};

struct SidTraits
{
    using Type = PSID;
    static Type Empty() noexcept { return nullptr; }
    static bool IsEmpty(Type p) noexcept { return p == nullptr; }
    static bool Close(Type p) noexcept { return FreeSid(p) == nullptr; }
};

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
using ScopedLocalMemory = UniqueResource<LocalMemoryTraits>;
using ScopedSid = UniqueResource<SidTraits>;
using ScopedHeapText = UniqueResource<HeapTextTraits>; // malloc'd, free'd

} // namespace ravelgate
