#include "detection/component.h"

#include <ravelgate/ravelgate.h>

#include "support/com_ptr.h"

using ravelgate::ComPtr;

HRESULT CreateComponent(REFCLSID clsid, REFIID iid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;

    ComPtr<IUnknown> unknown;
    HRESULT hr = CoCreateInstance(clsid, nullptr, SuiteComponentContext, IID_IUnknown, unknown.ReceiveVoid());
    if (FAILED(hr))
        return hr;

    ComPtr<IOleObject> oleObject;
    hr = unknown->QueryInterface(IID_IOleObject, oleObject.ReceiveVoid());
    unknown.Reset();
    if (FAILED(hr))
        return hr;

    // The suite's components know the module by its container object name.
    hr = oleObject->SetHostNames(L"", CallerIdentity);
    if (SUCCEEDED(hr))
        hr = oleObject->QueryInterface(iid, ppv);
    return hr;
}
