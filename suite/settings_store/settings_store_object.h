// The store object: SettingsStore (dual, its IDispatch served by the
// standard dispatcher from the DLL's type library) and IOleObject, of which
// only SetHostNames does anything. Values set through
// SetValue are staged in the object and reach the registry with Save; the
// object's own GetValue sees what it staged.
#pragma once

#include <ravelgate/ravelgate.h>

#include <map>
#include <string>

#include "suite/settings_store/settings_values.h"
#include "support/com_object.h"
#include "support/com_ptr.h"

namespace settings {

// Creates a store object and queries it for riid into *ppv.
HRESULT CreateSettingsStore(REFIID riid, void **ppv);

class SettingsStoreObject final : public ravelgate::ComObject<SettingsStoreObject, SettingsStore, IOleObject>
{
public:
    SettingsStoreObject();

    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *pctinfo) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo **ppTInfo) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR *rgszNames, UINT cNames, LCID lcid,
                                            DISPID *rgDispId) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS *pDispParams,
                                     VARIANT *pVarResult, EXCEPINFO *pExcepInfo, UINT *puArgErr) override;

    // SettingsStore
    HRESULT STDMETHODCALLTYPE SetValue(BSTR bstrKey, VARIANT *pValue, LONG *pnStatus) override;
    HRESULT STDMETHODCALLTYPE GetValue(BSTR bstrKey, VARIANT *pValue, LONG *pnStatus) override;
    HRESULT STDMETHODCALLTYPE Save(LONG *pnStatus) override;

    // IOleObject
    HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite *pClientSite) override;
    HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite **ppClientSite) override;
    HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR szContainerApp, LPCOLESTR szContainerObj) override;
    HRESULT STDMETHODCALLTYPE Close(DWORD dwSaveOption) override;
    HRESULT STDMETHODCALLTYPE SetMoniker(DWORD dwWhichMoniker, IMoniker *pmk) override;
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker, IMoniker **ppmk) override;
    HRESULT STDMETHODCALLTYPE InitFromData(IDataObject *pDataObject, BOOL fCreation, DWORD dwReserved) override;
    HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD dwReserved, IDataObject **ppDataObject) override;
    HRESULT STDMETHODCALLTYPE DoVerb(LONG iVerb, LPMSG lpmsg, IOleClientSite *pActiveSite, LONG lindex, HWND hwndParent,
                                     LPCRECT lprcPosRect) override;
    HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB **ppEnumOleVerb) override;
    HRESULT STDMETHODCALLTYPE Update() override;
    HRESULT STDMETHODCALLTYPE IsUpToDate() override;
    HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID *pClsid) override;
    HRESULT STDMETHODCALLTYPE GetUserType(DWORD dwFormOfType, LPOLESTR *pszUserType) override;
    HRESULT STDMETHODCALLTYPE SetExtent(DWORD dwDrawAspect, SIZEL *psizel) override;
    HRESULT STDMETHODCALLTYPE GetExtent(DWORD dwDrawAspect, SIZEL *psizel) override;
    HRESULT STDMETHODCALLTYPE Advise(IAdviseSink *pAdvSink, DWORD *pdwConnection) override;
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwConnection) override;
    HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA **ppenumAdvise) override;
    HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD dwAspect, DWORD *pdwStatus) override;
    HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE *pLogpal) override;

private:
    struct NoCaseLess
    {
        bool operator()(const std::wstring &a, const std::wstring &b) const
        {
            return _wcsicmp(a.c_str(), b.c_str()) < 0;
        }
    };

    friend class ravelgate::ComObject<SettingsStoreObject, SettingsStore, IOleObject>;
    ~SettingsStoreObject();
    // Loads the interface's type description on the first automation call;
    // clients of the table alone never pay for it.
    HRESULT EnsureTypeInfo();

    ravelgate::ComPtr<ITypeInfo> m_typeInfo;
    // Registry names match without regard to case; so do staged ones.
    std::map<std::wstring, Value, NoCaseLess> m_staged;
    ValueReader m_reader; // GetValue's keys, opened at its first call
};

} // namespace settings
