#include "fakes/foreign_object.h"

namespace fakes {

ForeignObject *ForeignObject::Create()
{
    return new ForeignObject();
}

HRESULT STDMETHODCALLTYPE ForeignObject::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown)) {
        *ppv = static_cast<IUnknown *>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE ForeignObject::AddRef()
{
    return InterlockedIncrement(&m_nRefs);
}

ULONG STDMETHODCALLTYPE ForeignObject::Release()
{
    LONG nRefs = InterlockedDecrement(&m_nRefs);
    if (nRefs == 0)
        delete this;
    return nRefs;
}

} // namespace fakes
