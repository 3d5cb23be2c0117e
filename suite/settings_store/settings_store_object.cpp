/*
 * Implements the COM object through which clients read and change settings, by interface table or
 * by automation. SetValue only stages a value in the object's map, GetValue answers from policy,
 * then the map, then the registry, and Save writes the staged values out and empties the map of
 * what is settled. Results travel twice, as an HRESULT and as a status through pnStatus, and the
 * two do not always agree. The automation calls share one lazily loaded type description. Values
 * staged but not saved are gone when the object is released.
 */
#include "suite/settings_store/settings_store_object.h"

#include <new>

#include "suite/com_server/server_state.h"
#include "suite/settings_store/settings_values.h"
#include "suite/settings_store/type_library.h"

using ravelgate::PolicySource;

namespace settings {

namespace {

// A null BSTR counts as an empty string by COM convention, so both are refused alike.
bool IsBadKey(BSTR bstrKey)
{
    return !bstrKey || SysStringLen(bstrKey) == 0;
}

} // namespace

HRESULT CreateSettingsStore(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // The suite makes its product settings the first time a user uses it.
    CreateProductDefaultsOnFirstUse();
    ravelgate::ComPtr<SettingsStore> store;
    // The nothrow form turns a failed allocation into a null pointer, so it is answered with
    // E_OUTOFMEMORY instead of an exception passing through a COM call.
    store.Attach(new (std::nothrow) SettingsStoreObject());
    if (!store)
        return E_OUTOFMEMORY;
    return store.CopyTo(riid, ppv);
}

SettingsStoreObject::SettingsStoreObject()
{
    // Balanced by the release in the destructor, so each store object holds one server reference
    // for its whole life.
    comserver::ServerAddRef();
}

SettingsStoreObject::~SettingsStoreObject()
{
    comserver::ServerRelease();
}

HRESULT SettingsStoreObject::EnsureTypeInfo()
{
    // A failed load leaves nothing cached here, so the next automation call tries again.
    if (m_typeInfo)
        return S_OK;
    return LoadStoreTypeInfo(m_typeInfo.Receive());
}

HRESULT STDMETHODCALLTYPE SettingsStoreObject::GetTypeInfoCount(UINT *pctinfo)
{
    if (!pctinfo)
        return E_POINTER;
    *pctinfo = 1;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SettingsStoreObject::GetTypeInfo(UINT iTInfo, LCID, ITypeInfo **ppTInfo)
{
    if (!ppTInfo)
        return E_POINTER;
    *ppTInfo = nullptr;
    // GetTypeInfoCount reports one description, so 0 is the only valid index.
    if (iTInfo != 0)
        return DISP_E_BADINDEX;
    HRESULT hr = EnsureTypeInfo();
    if (FAILED(hr))
        return hr;
    // The caller gets a reference of its own to release; the member keeps the one it has.
    m_typeInfo->AddRef();
    *ppTInfo = m_typeInfo.Get();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SettingsStoreObject::GetIDsOfNames(REFIID riid, LPOLESTR *rgszNames, UINT cNames, LCID,
                                                             DISPID *rgDispId)
{
    // IDispatch reserves riid, which has to be IID_NULL; Invoke holds to the same rule.
    if (!IsEqualIID(riid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    HRESULT hr = EnsureTypeInfo();
    if (FAILED(hr))
        return hr;
    return DispGetIDsOfNames(m_typeInfo.Get(), rgszNames, cNames, rgDispId);
}

// The dispatcher checks and converts the arguments against the type
// description and calls the table's methods; their HRESULTs come back
// as they are.
HRESULT STDMETHODCALLTYPE SettingsStoreObject::Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags,
                                                      DISPPARAMS *pDispParams, VARIANT *pVarResult,
                                                      EXCEPINFO *pExcepInfo, UINT *puArgErr)
{
    if (!IsEqualIID(riid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    HRESULT hr = EnsureTypeInfo();
    if (FAILED(hr))
        return hr;
    // DispInvoke calls through the method table that the type description lays out. The object
    // also implements IOleObject, so the pointer has to be cast to the SettingsStore side or the
    // wrong table could be called.
    return DispInvoke(static_cast<SettingsStore *>(this), m_typeInfo.Get(), dispIdMember, wFlags, pDispParams,
                      pVarResult, pExcepInfo, puArgErr);
}

// Checks in the order key, type, policy, and stages the value only when all three pass; the
// registry is not written here. A text of an unsupported kind under a policy's name therefore
// reports the type mismatch, not the policy.
HRESULT STDMETHODCALLTYPE SettingsStoreObject::SetValue(BSTR bstrKey, VARIANT *pValue, LONG *pnStatus)
{
    if (!pValue || !pnStatus)
        return E_POINTER;
    if (IsBadKey(bstrKey)) {
        *pnStatus = StatusBadKey;
        return E_INVALIDARG;
    }
    Value value;
    LONG nStatus = ValueFromVariant(*pValue, &value);
    if (nStatus != StatusOk) {
        *pnStatus = nStatus;
        return DISP_E_TYPEMISMATCH;
    }
    // Refused now, not at Save: the caller learns at once that the
    // administrator's value holds.
    Value policy;
    // Asks with a reader made for this one call, not with m_reader, whose policy state is kept
    // between GetValue calls.
    if (ReadPolicyValue(bstrKey, &policy) != PolicySource::None) {
        *pnStatus = StatusSetByPolicy;
        return E_ACCESSDENIED;
    }
    try {
        // The map ignores case, so setting "rg:enable" after "RG:ENABLE" replaces the value and
        // keeps the first spelling. Building the key can throw, and no exception may leave a COM
        // method.
        m_staged[std::wstring(bstrKey, SysStringLen(bstrKey))] = value;
    } catch (...) {
        *pnStatus = StatusStorageError;
        return E_OUTOFMEMORY;
    }
    *pnStatus = StatusOk;
    return S_OK;
}

// Looks in three places, the first with an answer winning: policy, staged values, registry. With 1
// stored and 0 staged it returns 0, until a policy fixes the value. The call returns S_OK even
// when nothing was found or the registry could not be read, so callers must look at *pnStatus
// before using *pValue, which is then empty.
HRESULT STDMETHODCALLTYPE SettingsStoreObject::GetValue(BSTR bstrKey, VARIANT *pValue, LONG *pnStatus)
{
    if (!pValue || !pnStatus)
        return E_POINTER;
    // Whatever the outcome, the caller never finds an old value here.
    VariantClear(pValue);
    if (IsBadKey(bstrKey)) {
        *pnStatus = StatusBadKey;
        return E_INVALIDARG;
    }
    try {
        Value value;
        LONG nStatus;
        auto staged = m_staged.find(std::wstring(bstrKey, SysStringLen(bstrKey)));
        // A value a policy fixes answers ahead of one staged before the policy came.
        const PolicySource source = m_reader.ReadPolicy(bstrKey, &value);
        if (source != PolicySource::None)
            nStatus = StatusOk;
        else if (staged != m_staged.end()) {
            value = staged->second;
            nStatus = StatusOk;
        } else {
            nStatus = m_reader.ReadStored(bstrKey, &value);
        }
        // A missing key is an answer, not a failure of the call.
        if (nStatus != StatusOk) {
            *pnStatus = nStatus;
            return S_OK;
        }
        // Only a failure to build the result, such as no memory for the text, makes the call
        // itself fail.
        HRESULT hr = ValueToVariant(value, pValue);
        *pnStatus = SUCCEEDED(hr) ? StatusOk : StatusStorageError;
        return hr;
    } catch (...) {
        *pnStatus = StatusStorageError;
        return E_OUTOFMEMORY;
    }
}

// Tries every staged value even after one fails, then reports one status for the whole run. A
// policy refusal outranks a storage error: if one value cannot be written and another is fixed by
// policy, the result is StatusSetByPolicy with E_ACCESSDENIED, while the first value is still
// staged. With nothing staged it succeeds.
HRESULT STDMETHODCALLTYPE SettingsStoreObject::Save(LONG *pnStatus)
{
    if (!pnStatus)
        return E_POINTER;
    // What could not be written stays staged for the next Save; a value a
    // policy fixed since it was staged is dropped, as SetValue would refuse it now.
    LONG nStatus = StatusOk;
    for (auto it = m_staged.begin(); it != m_staged.end();) {
        const LONG nWritten = WriteValue(it->first.c_str(), it->second);
        if (nWritten == StatusOk) {
            // erase returns the following entry, which is why the loop header has no step of its
            // own.
            it = m_staged.erase(it);
        } else if (nWritten == StatusSetByPolicy) {
            nStatus = StatusSetByPolicy;
            it = m_staged.erase(it);
        } else {
            // Keeps a policy refusal met earlier in the run; other failures are folded into
            // StatusStorageError.
            if (nStatus == StatusOk)
                nStatus = StatusStorageError;
            ++it;
        }
    }
    *pnStatus = nStatus;
    if (nStatus == StatusSetByPolicy)
        return E_ACCESSDENIED;
    return nStatus == StatusOk ? S_OK : E_FAIL;
}

// The store serves every client alike; the names are accepted and not kept.
HRESULT STDMETHODCALLTYPE SettingsStoreObject::SetHostNames(LPCOLESTR, LPCOLESTR)
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SettingsStoreObject::SetClientSite(IOleClientSite *)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE SettingsStoreObject::GetClientSite(IOleClientSite **ppClientSite)
{
    // The methods not implemented here that hand out a pointer set it to null first, so a caller
    // that overlooks the HRESULT does not use or release a stray one.
    if (ppClientSite)
        *ppClientSite = nullptr;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE SettingsStoreObject::Close(DWORD)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE SettingsStoreObject::SetMoniker(DWORD, IMoniker *)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE SettingsStoreObject::GetMoniker(DWORD, DWORD, IMoniker **ppmk)
{
    if (ppmk)
        *ppmk = nullptr;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE SettingsStoreObject::InitFromData(IDataObject *, BOOL, DWORD)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE SettingsStoreObject::GetClipboardData(DWORD, IDataObject **ppDataObject)
{
    if (ppDataObject)
        *ppDataObject = nullptr;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE SettingsStoreObject::DoVerb(LONG, LPMSG, IOleClientSite *, LONG, HWND, LPCRECT)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE SettingsStoreObject::EnumVerbs(IEnumOLEVERB **ppEnumOleVerb)
{
    if (ppEnumOleVerb)
        *ppEnumOleVerb = nullptr;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE SettingsStoreObject::Update()
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE SettingsStoreObject::IsUpToDate()
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE SettingsStoreObject::GetUserClassID(CLSID *)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE SettingsStoreObject::GetUserType(DWORD, LPOLESTR *pszUserType)
{
    if (pszUserType)
        *pszUserType = nullptr;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE SettingsStoreObject::SetExtent(DWORD, SIZEL *)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE SettingsStoreObject::GetExtent(DWORD, SIZEL *)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE SettingsStoreObject::Advise(IAdviseSink *, DWORD *pdwConnection)
{
    // Zero is no valid connection, so the caller has nothing to pass to Unadvise.
    if (pdwConnection)
        *pdwConnection = 0;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE SettingsStoreObject::Unadvise(DWORD)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE SettingsStoreObject::EnumAdvise(IEnumSTATDATA **ppenumAdvise)
{
    if (ppenumAdvise)
        *ppenumAdvise = nullptr;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE SettingsStoreObject::GetMiscStatus(DWORD, DWORD *pdwStatus)
{
    if (pdwStatus)
        *pdwStatus = 0;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE SettingsStoreObject::SetColorScheme(LOGPALETTE *)
{
    return E_NOTIMPL;
}

} // namespace settings
