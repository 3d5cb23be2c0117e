// A COM object that offers only IUnknown: stands for whatever a host might
// pass that is not a mail item.
#pragma once

#include <windows.h>
#include <unknwn.h>

namespace fakes {

class ForeignObject final : public IUnknown
{
public:
    // Starts with one reference, owned by the caller.
    static ForeignObject *Create();

    LONG RefCount() const { return m_nRefs; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

private:
    ForeignObject() = default;
    ~ForeignObject() = default;

    volatile LONG m_nRefs = 1;
};

} // namespace fakes
