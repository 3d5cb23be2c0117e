// IUnknown for the module's COM objects, written once: an interlocked count
// that starts at 1 (the creator's reference), QueryInterface answered from
// the list of interfaces the object implements, deletion at zero. While
// the destructor runs the count stays at 1, so an object it releases that
// calls back (an aggregated inner object) cannot delete the outer twice.
//
//   class Sink final : public ComObject<Sink, IFooEvents> { ... };
//   Sink *p = new (std::nothrow) Sink(...);  // count 1, the caller's
//
// A template table rather than the system's QISearch: no new import.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <type_traits>

namespace ravelgate {

template <typename Derived, typename... Interfaces>
class ComObject : public Interfaces...
{
    static_assert(sizeof...(Interfaces) > 0, "a COM object implements at least one interface");

public:
    ComObject(const ComObject &) = delete;
    ComObject &operator=(const ComObject &) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown *>(static_cast<First *>(this));
        } else {
            *ppv = FindIn<Interfaces...>(riid);
        }
        if (!*ppv)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_nRefCount)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG nCount = InterlockedDecrement(&m_nRefCount);
        if (nCount == 0) {
            m_nRefCount = 1;
            delete static_cast<Derived *>(this);
        }
        return static_cast<ULONG>(nCount);
    }

protected:
    ComObject() = default;
    // For fakes that report their count to a test.
    LONG RefCount() const noexcept { return m_nRefCount; }
    ~ComObject() = default; // deleted as Derived, never through a base

private:
    template <typename First_, typename...>
    struct FirstOf
    {
        using Type = First_;
    };
    using First = typename FirstOf<Interfaces...>::Type;

    template <typename Interface>
    void *Find(REFIID riid)
    {
        Interface *p = static_cast<Interface *>(this);
        if (IsEqualIID(riid, __uuidof(Interface)))
            return p;
        if constexpr (std::is_base_of_v<IDispatch, Interface>) {
            if (IsEqualIID(riid, IID_IDispatch))
                return static_cast<IDispatch *>(p);
        }
        return nullptr;
    }

    // The first interface in the list that is riid (or IDispatch under it).
    template <typename Interface, typename... Rest>
    void *FindIn(REFIID riid)
    {
        if (void *p = Find<Interface>(riid))
            return p;
        if constexpr (sizeof...(Rest) > 0)
            return FindIn<Rest...>(riid);
        else
            return nullptr;
    }

    volatile LONG m_nRefCount = 1;
};

} // namespace ravelgate
