/*
 * Gives scripts read access to an e-mail's texts through IDispatch, without handling names and
 * arguments itself. Init describes a one-method table to the system's automation support and gets
 * back a standard dispatcher; the IDispatch methods forward to it, and it calls back through the
 * table into GetProperty. Until Init succeeds there is no dispatcher and forwarded calls fail.
 * Object, method table and dispatcher share one reference count, the object's own, so none of them
 * may hold a lasting counted reference that would keep the object alive.
 */
#include "alerting/email_info_dispatch.h"

#include <new>
#include <utility>

#include <ravelgate/ravelgate.h>

#include "support/text_routines.h"
#include "support/com_ptr.h"

namespace ravelgate {

namespace {

// The one method scripts see: GetProperty(nPropertyTypeRequested) -> string,
// slot 0 of EmailInfoMethods.
const PARAMDATA kGetPropertyParams[] = {
    {const_cast<OLECHAR *>(L"nPropertyTypeRequested"), VT_I4},
};
// A VARIANT result is passed through a hidden pointer placed ahead of the declared arguments,
// which is why the C++ method takes pResult first although only one parameter is described here.
// Name, ID, slot and parameter count must change together with EmailInfoMethods.
const METHODDATA kEmailInfoMethodData[] = {
    {const_cast<OLECHAR *>(L"GetProperty"), const_cast<PARAMDATA *>(kGetPropertyParams), kEmailInfoGetPropertyId, 0,
     CC_STDCALL, 1, DISPATCH_METHOD, VT_VARIANT},
};
const INTERFACEDATA kEmailInfoInterfaceData = {const_cast<METHODDATA *>(kEmailInfoMethodData), 1};

// Changed only through interlocked calls, so objects may be created and destroyed on different
// threads.
volatile LONG g_nLiveObjectCount = 0;

// Some automation libraries answer CreateDispTypeInfo with a coclass whose
// members their standard dispatcher cannot invoke; the coclass's default
// interface describes the same table and can be invoked everywhere.
HRESULT InvokableTypeInfo(ITypeInfo *pTypeInfo, ITypeInfo **ppResult)
{
    *ppResult = nullptr;
    TYPEATTR *pAttr = nullptr;
    HRESULT hr = pTypeInfo->GetTypeAttr(&pAttr);
    if (FAILED(hr) || !pAttr)
        return FAILED(hr) ? hr : E_FAIL;
    // The kind is copied out first because ReleaseTypeAttr gives the structure back.
    const TYPEKIND kind = pAttr->typekind;
    pTypeInfo->ReleaseTypeAttr(pAttr);
    if (kind != TKIND_COCLASS) {
        // The caller releases the result in either case, so passing the same pointer through needs
        // a reference of its own.
        pTypeInfo->AddRef();
        *ppResult = pTypeInfo;
        return S_OK;
    }
    HREFTYPE hRef = 0;
    hr = pTypeInfo->GetRefTypeOfImplType(0, &hRef);
    if (FAILED(hr))
        return hr;
    hr = pTypeInfo->GetRefTypeInfo(hRef, ppResult);
    if (SUCCEEDED(hr) && !*ppResult)
        hr = E_FAIL;
    return hr;
}

} // namespace

EmailInfoDispatch *EmailInfoDispatch::Create()
{
    return new (std::nothrow) EmailInfoDispatch();
}

LONG EmailInfoDispatch::LiveObjects()
{
    // Exchanging 0 for 0 never changes the counter; it serves as an atomic read.
    return InterlockedCompareExchange(&g_nLiveObjectCount, 0, 0);
}

EmailInfoDispatch::EmailInfoDispatch()
{
    // A plain pointer is enough: the table is a member and cannot outlive its owner, while a
    // counted one would form a cycle.
    m_Methods.m_pOwner = this;
    InterlockedIncrement(&g_nLiveObjectCount);
}

EmailInfoDispatch::~EmailInfoDispatch()
{
    // The dispatcher may call back into this object's count as it goes:
    // ComObject holds it at 1 until the object is gone.
    m_pInner.Reset();
    InterlockedDecrement(&g_nLiveObjectCount);
}

// The e-mail is neither copied nor owned, so it must stay valid as long as GetProperty can be
// called. The dispatcher is built in locals and stored last, so after a failure the object still
// counts as unbound and Init may be called again.
bool EmailInfoDispatch::Init(EmailInfo *email)
{
    if (m_pInner)
        return false;
    m_pEmail = email;

    ComPtr<ITypeInfo> typeInfo;
    HRESULT hr = CreateDispTypeInfo(const_cast<INTERFACEDATA *>(&kEmailInfoInterfaceData), LOCALE_SYSTEM_DEFAULT,
                                    typeInfo.Receive());
    if (FAILED(hr) || !typeInfo)
        return false;
    ComPtr<ITypeInfo> methodsInfo;
    if (FAILED(InvokableTypeInfo(typeInfo.Get(), methodsInfo.Receive())))
        return false;

    ComPtr<IUnknown> inner;
    // The first argument makes this object the controlling unknown; the second is the table whose
    // slot 0 the dispatcher calls, so it must be m_Methods and not this.
    hr = CreateStdDispatch(static_cast<IDispatch *>(this), &m_Methods, methodsInfo.Get(), inner.Receive());
    if (FAILED(hr) || !inner)
        return false;
    m_pInner = std::move(inner);
    return true;
}

// IDispatch is this object's own table that forwards to the standard
// dispatcher: a dispatcher that ignores the controlling unknown would
// otherwise count references on itself, and this object would never die.
HRESULT STDMETHODCALLTYPE EmailInfoDispatch::QueryInterface(REFIID riid, void **ppv)
{
    if (ppv && !m_pInner && IsEqualIID(riid, IID_IDispatch)) {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    return ComObject::QueryInterface(riid, ppv);
}

HRESULT EmailInfoDispatch::GetProperty(VARIANT *pResult, INT32 nPropertyTypeRequested)
{
    if (!pResult)
        return E_POINTER;
    // Set before the number is checked, so an unknown property still leaves the caller a valid
    // empty VARIANT along with E_INVALIDARG.
    VariantInit(pResult);

    const char *pszText = nullptr;
    switch (nPropertyTypeRequested) {
    case EmailPropertyRecipients:
        pszText = m_pEmail ? m_pEmail->pszRecipients : nullptr;
        break;
    case EmailPropertySubject:
        pszText = m_pEmail ? m_pEmail->pszSubject : nullptr;
        break;
    case EmailPropertyBody:
        pszText = m_pEmail ? m_pEmail->pszBody : nullptr;
        break;
    case EmailPropertyAlertCaption:
        pszText = m_pEmail ? m_pEmail->pszAlertCaption : nullptr;
        break;
    default:
        return E_INVALIDARG;
    }

    // The string passes to the caller, who frees it by clearing the VARIANT. An object bound to a
    // null e-mail takes this path too, with a null text.
    V_VT(pResult) = VT_BSTR;
    V_BSTR(pResult) = AnsiToBstr(pszText);
    return S_OK;
}

// Fetched anew for each forwarded call and released when that call returns. An aggregated
// dispatcher counts its IDispatch references on the controlling unknown, so keeping this pointer
// in a member would stop the object from ever reaching zero.
HRESULT EmailInfoDispatch::InnerDispatch(IDispatch **ppDispatch)
{
    *ppDispatch = nullptr;
    if (!m_pInner)
        return E_UNEXPECTED;
    return m_pInner->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(ppDispatch));
}

HRESULT STDMETHODCALLTYPE EmailInfoDispatch::MethodsPart::GetProperty(VARIANT *pResult, INT32 nPropertyTypeRequested)
{
    return m_pOwner->GetProperty(pResult, nPropertyTypeRequested);
}
ULONG STDMETHODCALLTYPE EmailInfoDispatch::MethodsPart::AddRef()
{
    return m_pOwner->AddRef();
}
ULONG STDMETHODCALLTYPE EmailInfoDispatch::MethodsPart::Release()
{
    return m_pOwner->Release();
}

HRESULT STDMETHODCALLTYPE EmailInfoDispatch::GetTypeInfoCount(UINT *pctinfo)
{
    ComPtr<IDispatch> inner;
    HRESULT hr = InnerDispatch(inner.Receive());
    // Without a dispatcher the output is still defined: the count reads 0 and the caller gets the
    // error code, E_UNEXPECTED before Init.
    if (FAILED(hr)) {
        if (pctinfo)
            *pctinfo = 0;
        return hr;
    }
    return inner->GetTypeInfoCount(pctinfo);
}

HRESULT STDMETHODCALLTYPE EmailInfoDispatch::GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo **ppTInfo)
{
    ComPtr<IDispatch> inner;
    HRESULT hr = InnerDispatch(inner.Receive());
    if (FAILED(hr)) {
        if (ppTInfo)
            *ppTInfo = nullptr;
        return hr;
    }
    return inner->GetTypeInfo(iTInfo, lcid, ppTInfo);
}

HRESULT STDMETHODCALLTYPE EmailInfoDispatch::GetIDsOfNames(REFIID riid, LPOLESTR *rgszNames, UINT cNames, LCID lcid,
                                                           DISPID *rgDispId)
{
    ComPtr<IDispatch> inner;
    HRESULT hr = InnerDispatch(inner.Receive());
    if (FAILED(hr))
        return hr;
    return inner->GetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId);
}

HRESULT STDMETHODCALLTYPE EmailInfoDispatch::Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                                    DISPPARAMS *pDispParams, VARIANT *pVarResult, EXCEPINFO *pExcepInfo,
                                                    UINT *puArgErr)
{
    ComPtr<IDispatch> inner;
    HRESULT hr = InnerDispatch(inner.Receive());
    if (FAILED(hr))
        return hr;
    // For GetProperty(n) a script first gets ID 1 from GetIDsOfNames; Invoke with that ID goes
    // through the dispatcher to slot 0 of m_Methods and from there to the owner's GetProperty.
    return inner->Invoke(dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
}

} // namespace ravelgate
