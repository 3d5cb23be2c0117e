// One class object for each entry of the server's class table.
#pragma once

#include <windows.h>
#include <unknwn.h>

namespace comserver {

using CreateInstanceFn = HRESULT (*)(REFIID riid, void **ppv);

class ClassFactory final : public IClassFactory
{
public:
    explicit ClassFactory(CreateInstanceFn pfnCreate);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *pOuter, REFIID riid, void **ppv) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override;

private:
    ~ClassFactory();

    volatile LONG m_nRefs = 1;
    CreateInstanceFn m_pfnCreate;
};

} // namespace comserver
