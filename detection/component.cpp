#include "detection/component.h"

#include <ravelgate/ravelgate.h>

#include "support/foreign_call.h"
#include "support/hresult_check.h"

namespace ravelgate {

HRESULT CreateComponent(REFCLSID clsid, REFIID iid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;

    // The class factory and the new object's constructor are the
    // component's code.
    ForeignPtr<IUnknown> unknown;
    RAVELGATE_RETURN_IF_FAILED(CallForeign(
        [&] { return CoCreateInstance(clsid, nullptr, kSuiteComponentContext, IID_IUnknown, unknown.ReceiveVoid()); }));

    ForeignPtr<IOleObject> oleObject;
    const HRESULT hr = unknown.CopyTo(IID_IOleObject, oleObject.ReceiveVoid());
    unknown.Reset();
    RAVELGATE_RETURN_IF_FAILED(hr);

    // The suite's components know the module by its container object name.
    RAVELGATE_RETURN_IF_FAILED(CallForeign([&] { return oleObject->SetHostNames(L"", CallerIdentity); }));
    return CallForeign([&] { return oleObject->QueryInterface(iid, ppv); });
}

} // namespace ravelgate
