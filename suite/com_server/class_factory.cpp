#include "suite/com_server/class_factory.h"

#include "suite/com_server/server_state.h"

namespace comserver {

ClassFactory::ClassFactory(CreateInstanceFn pfnCreate) : m_pfnCreate(pfnCreate)
{
    ServerAddRef();
}

ClassFactory::~ClassFactory()
{
    ServerRelease();
}

HRESULT STDMETHODCALLTYPE ClassFactory::CreateInstance(IUnknown *pOuter, REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (pOuter)
        return CLASS_E_NOAGGREGATION;
    return m_pfnCreate(riid, ppv);
}

HRESULT STDMETHODCALLTYPE ClassFactory::LockServer(BOOL fLock)
{
    if (fLock)
        ServerAddRef();
    else
        ServerRelease();
    return S_OK;
}

} // namespace comserver
