#include "detection/component.h"

#include <ravelgate/ravelgate.h>

#include "support/foreign_call.h"

using ravelgate::CallForeign;
using ravelgate::ForeignPtr;

HRESULT CreateComponent(REFCLSID clsid, REFIID iid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;

    // The class factory and the new object's constructor are the
    // component's code.
    ForeignPtr<IUnknown> unknown;
    HRESULT hr = CallForeign(
        [&] { return CoCreateInstance(clsid, nullptr, SuiteComponentContext, IID_IUnknown, unknown.ReceiveVoid()); });
    if (FAILED(hr))
        return hr;

    ForeignPtr<IOleObject> oleObject;
    hr = unknown.CopyTo(IID_IOleObject, oleObject.ReceiveVoid());
    unknown.Reset();
    if (FAILED(hr))
        return hr;

    // The suite's components know the module by its container object name.
    hr = CallForeign([&] { return oleObject->SetHostNames(L"", CallerIdentity); });
    if (SUCCEEDED(hr))
        hr = CallForeign([&] { return oleObject->QueryInterface(iid, ppv); });
    return hr;
}
