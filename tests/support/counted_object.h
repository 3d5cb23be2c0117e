// A COM object of the tests' own that counts the references owners take and
// give back, and can answer QueryInterface as a careless component does. It
// never deletes itself: it lives on the test's stack, so its count can be
// read after every owner is gone.
#pragma once

#include <windows.h>
#include <objidl.h>

namespace supporttest {

enum class QueryAnswer
{
    Honest,                  // IUnknown and IPersist, S_OK with a reference
    SuccessWithoutInterface, // S_OK, and *ppv left null
    FailureWithInterface,    // E_NOINTERFACE, and a reference in *ppv anyway
};

class CountedObject final : public IPersist
{
public:
    explicit CountedObject(QueryAnswer eAnswer = QueryAnswer::Honest) noexcept : m_eAnswer(eAnswer) {}
    CountedObject(const CountedObject &) = delete;
    CountedObject &operator=(const CountedObject &) = delete;

    // References taken and not yet given back.
    LONG References() const noexcept { return m_nReferences; }

    // The reference an owner takes over with Attach.
    IPersist *Referenced() noexcept
    {
        AddRef();
        return this;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        switch (m_eAnswer) {
        case QueryAnswer::SuccessWithoutInterface:
            return S_OK;
        case QueryAnswer::FailureWithInterface:
            *ppv = Referenced();
            return E_NOINTERFACE;
        case QueryAnswer::Honest:
            break;
        }
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IPersist))
            return E_NOINTERFACE;
        *ppv = Referenced();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_nReferences); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--m_nReferences); }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID *pClassID) override
    {
        *pClassID = CLSID_NULL;
        return S_OK;
    }

private:
    const QueryAnswer m_eAnswer;
    LONG m_nReferences = 0;
};

} // namespace supporttest
