// The automation object through which the alert page reads the e-mail's
// texts: EmailInformation.GetProperty(n).
#pragma once

#include <windows.h>
#include <oaidl.h>

#include "detection/email_info.h"
#include "support/com_object.h"
#include "support/com_ptr.h"

namespace ravelgate {

// The table the standard dispatcher calls. GetProperty must stay in slot 0:
// the type description names that slot.
struct EmailInfoMethods
{
    virtual HRESULT STDMETHODCALLTYPE GetProperty(VARIANT *pResult, INT32 nPropertyTypeRequested) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
};

constexpr DISPID kEmailInfoGetPropertyId = 1;

class EmailInfoDispatch final : public ravelgate::ComObject<EmailInfoDispatch, IDispatch>
{
public:
    // Count 1, the caller's. Null when out of memory.
    static EmailInfoDispatch *Create();

    // Binds the object to one e-mail and builds the standard dispatcher;
    // false when already bound or when the dispatcher cannot be built.
    bool Init(EmailInfo *email);

    // IDispatch only once bound: before that there is nothing to forward to.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override;
    HRESULT GetProperty(VARIANT *pResult, INT32 nPropertyTypeRequested);

    // IDispatch, forwarded to the standard dispatcher.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *pctinfo) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo **ppTInfo) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR *rgszNames, UINT cNames, LCID lcid,
                                            DISPID *rgDispId) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS *pDispParams,
                                     VARIANT *pVarResult, EXCEPINFO *pExcepInfo, UINT *puArgErr) override;

    // The standard dispatch object, for callers that check its lifetime.
    IUnknown *Inner() const { return m_pInner.Get(); }
    // Objects alive in this process.
    static LONG LiveObjects();

private:
    friend class ravelgate::ComObject<EmailInfoDispatch, IDispatch>;
    EmailInfoDispatch();
    ~EmailInfoDispatch();

    // The table the dispatcher calls into; its references are the owner's.
    struct MethodsPart final : EmailInfoMethods
    {
        EmailInfoDispatch *m_pOwner;
        HRESULT STDMETHODCALLTYPE GetProperty(VARIANT *pResult, INT32 nPropertyTypeRequested) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;
    };

    // The standard dispatcher's IDispatch for one forwarded call.
    HRESULT InnerDispatch(IDispatch **ppDispatch);

    MethodsPart m_Methods;
    ravelgate::ComPtr<IUnknown> m_pInner;
    EmailInfo *m_pEmail = nullptr;
};

} // namespace ravelgate
