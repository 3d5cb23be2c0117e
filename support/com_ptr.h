// Owning COM interface pointer, BSTR and VARIANT.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

namespace ravelgate {

// How a ComPtr calls the object's IUnknown: straight for objects we
// trust; ForeignCalls (support/foreign_call.h) for a component's.
struct TrustedCalls
{
    template <typename T>
    static void Release(T *p) noexcept
    {
        p->Release();
    }
    template <typename T>
    static HRESULT QueryInterface(T *p, REFIID riid, void **ppv)
    {
        return p->QueryInterface(riid, ppv);
    }
};

template <typename T, typename Calls = TrustedCalls>
class ComPtr
{
public:
    ComPtr() noexcept = default;
    ~ComPtr() { Reset(); }

    ComPtr(const ComPtr &) = delete;
    ComPtr &operator=(const ComPtr &) = delete;
    ComPtr(ComPtr &&other) noexcept : m_p(other.Detach()) {}
    ComPtr &operator=(ComPtr &&other) noexcept
    {
        if (this != &other)
            Attach(other.Detach());
        return *this;
    }

    T *Get() const noexcept { return m_p; }
    T *operator->() const noexcept { return m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }

    // Takes over a reference the caller owns.
    void Attach(T *p) noexcept
    {
        Reset();
        m_p = p;
    }
    T *Detach() noexcept
    {
        T *p = m_p;
        m_p = nullptr;
        return p;
    }
    void Reset() noexcept
    {
        if (m_p) {
            T *p = m_p;
            m_p = nullptr;
            Calls::Release(p);
        }
    }
    T **Receive() noexcept
    {
        Reset();
        return &m_p;
    }
    void **ReceiveVoid() noexcept { return reinterpret_cast<void **>(Receive()); }

    // QueryInterface into *ppv, which is null on every failure, also when
    // the object answered success without an interface. May throw what
    // Calls::QueryInterface throws (a foreign object's fault).
    HRESULT CopyTo(REFIID riid, void **ppv) const
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (!m_p)
            return E_NOINTERFACE;
        HRESULT hr = Calls::QueryInterface(m_p, riid, ppv);
        if (SUCCEEDED(hr) && !*ppv)
            hr = E_NOINTERFACE;
        if (FAILED(hr) && *ppv) {
            Calls::Release(static_cast<IUnknown *>(*ppv));
            *ppv = nullptr;
        }
        return hr;
    }
    // Another interface of the same object, released the same way; empty
    // when the object does not offer it.
    template <typename U>
    ComPtr<U, Calls> As(REFIID riid) const
    {
        ComPtr<U, Calls> other;
        void *pv = nullptr;
        if (SUCCEEDED(CopyTo(riid, &pv)))
            other.Attach(static_cast<U *>(pv));
        return other;
    }

private:
    T *m_p = nullptr;
};

class ScopedBstr
{
public:
    ScopedBstr() noexcept = default;
    explicit ScopedBstr(BSTR b) noexcept : m_b(b) {}
    ~ScopedBstr() { Reset(); }
    ScopedBstr(const ScopedBstr &) = delete;
    ScopedBstr &operator=(const ScopedBstr &) = delete;

    BSTR Get() const noexcept { return m_b; }
    void Attach(BSTR b) noexcept
    {
        Reset();
        m_b = b;
    }
    BSTR Detach() noexcept
    {
        BSTR b = m_b;
        m_b = nullptr;
        return b;
    }
    void Reset() noexcept
    {
        if (m_b)
            SysFreeString(m_b);
        m_b = nullptr;
    }
    BSTR *Receive() noexcept
    {
        Reset();
        return &m_b;
    }

private:
    BSTR m_b = nullptr;
};

class ScopedVariant
{
public:
    ScopedVariant() noexcept { VariantInit(&m_v); }
    ~ScopedVariant() { VariantClear(&m_v); }
    ScopedVariant(const ScopedVariant &) = delete;
    ScopedVariant &operator=(const ScopedVariant &) = delete;

    VARIANT *Get() noexcept { return &m_v; }
    const VARIANT *Get() const noexcept { return &m_v; }
    void Reset() noexcept { VariantClear(&m_v); }
    VARIANT *Receive() noexcept
    {
        VariantClear(&m_v);
        return &m_v;
    }

private:
    VARIANT m_v;
};

} // namespace ravelgate
