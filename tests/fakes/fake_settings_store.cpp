/*
 * Serves COM settings store objects whose answers and call log both live in one
 * SettingsStoreState, filled by a test beforehand and read afterwards. A
 * ScopedSettingsStoreRegistration publishes a factory, the factory builds a new store on request,
 * and the store passes reads and writes on to the state it was given by reference. The state must
 * therefore outlive the registration and the stores, because even a store's destructor writes to
 * it. Nothing here takes a lock, so the counters and logs rely on calls not overlapping.
 */
#include "fakes/fake_settings_store.h"

#include <new>

#include "support/com_object.h"

namespace fakes {

namespace {

// Volatile at both levels makes the compiler load the pointer and keep the write, rather than
// reason the null store away.
volatile LONG *volatile NullTarget = nullptr;

void FaultIf(bool bFault)
{
    if (bFault)
        *NullTarget = 1;
}

class FakeSettingsStore final : public ravelgate::ComObject<FakeSettingsStore, SettingsStore, IOleObject>
{
public:
    explicit FakeSettingsStore(SettingsStoreState &state) : m_state(state)
    {
        // nCreated only grows, while nLive falls again in the destructor: 2 created and 0 live
        // means that both stores were freed.
        ++m_state.nCreated;
        ++m_state.nLive;
    }

    // IUnknown: IOleObject only where the state offers it; the last
    // Release may fault once the object is freed.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override
    {
        // The base class lists IOleObject among its interfaces, so the refusal has to come before
        // its lookup. A null ppv skips this branch and is left to the base.
        if (ppv && IsEqualIID(riid, IID_IOleObject) && !m_state.bOfferOleObject) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        return ComObject::QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const bool bFaultWhenFreed = m_state.bFaultInRelease; // read while the object is there
        // The base may delete this object here, and m_state goes with it. What follows uses only
        // locals and a free function.
        const ULONG nRefs = ComObject::Release();
        FaultIf(bFaultWhenFreed && nRefs == 0);
        return nRefs;
    }

    // IDispatch: the module calls the table entries directly.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *pctinfo) override
    {
        if (!pctinfo)
            return E_POINTER;
        *pctinfo = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo **ppTInfo) override
    {
        if (ppTInfo)
            *ppTInfo = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS *, VARIANT *, EXCEPINFO *, UINT *) override
    {
        return E_NOTIMPL;
    }

    // SettingsStore
    HRESULT STDMETHODCALLTYPE SetValue(BSTR bstrKey, VARIANT *pValue, LONG *pnStatus) override
    {
        // Null arguments are refused before the fault and the log, so such a call leaves no trace
        // in setCalls.
        if (!pValue || !pnStatus)
            return E_POINTER;
        // Faulting before the key is built keeps a heap string out of the abandoned frame; the
        // faulting call is not logged either.
        FaultIf(m_state.faultAt == SettingsStoreState::Fault::SetValue);
        std::string key = NarrowText(bstrKey);
        // Check vt before trusting lVal: a VT_UI4 of 5 is logged with lVal 0.
        m_state.setCalls.push_back(
            SettingsStoreState::SetCall{key, V_VT(pValue), V_VT(pValue) == VT_I4 ? V_I4(pValue) : 0});
        // The write lands in the table, so a later GetValue returns it. The key's configured
        // status and HRESULT stay as they were.
        m_state.SetVariant(key, *pValue);
        *pnStatus = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetValue(BSTR bstrKey, VARIANT *pValue, LONG *pnStatus) override
    {
        if (!pValue || !pnStatus)
            return E_POINTER;
        // Decided before anything is allocated: a fault abandons this frame,
        // and what it held would read as the module's leak.
        const bool bFault =
            m_state.faultAt == SettingsStoreState::Fault::GetValue && NarrowText(bstrKey) == m_state.faultKey;
        // The string made for the comparison was a temporary and is already destroyed, which is
        // why the key is narrowed again below.
        FaultIf(bFault);
        std::string key = NarrowText(bstrKey);
        // Logged before the lookup, so keys the table lacks show up too.
        m_state.getKeys.push_back(key);
        return m_state.Get(key, pValue, pnStatus);
    }
    HRESULT STDMETHODCALLTYPE Save(LONG *pnStatus) override
    {
        if (!pnStatus)
            return E_POINTER;
        // Counted ahead of the fault, so a Save that faults still raises the count, unlike a
        // faulting SetValue.
        ++m_state.nSaveCalls;
        FaultIf(m_state.faultAt == SettingsStoreState::Fault::Save);
        *pnStatus = m_state.nSaveStatus;
        // The status has been written even when this is a failure code.
        return m_state.hrSave;
    }

    // IOleObject: only the host names matter.
    HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR szContainerApp, LPCOLESTR szContainerObj) override
    {
        FaultIf(m_state.faultAt == SettingsStoreState::Fault::SetHostNames);
        // The flags tell a null name from an empty one, since both are stored as an empty string.
        m_state.hostNames.push_back(
            SettingsStoreState::HostNames{szContainerApp == nullptr, szContainerApp ? szContainerApp : L"",
                                          szContainerObj == nullptr, szContainerObj ? szContainerObj : L""});
        return m_state.hrSetHostNames;
    }
    HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite **pp) override
    {
        if (pp)
            *pp = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Close(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetMoniker(DWORD, IMoniker *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker **pp) override
    {
        if (pp)
            *pp = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE InitFromData(IDataObject *, BOOL, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD, IDataObject **pp) override
    {
        if (pp)
            *pp = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DoVerb(LONG, LPMSG, IOleClientSite *, LONG, HWND, LPCRECT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB **pp) override
    {
        if (pp)
            *pp = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Update() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsUpToDate() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetUserType(DWORD, LPOLESTR *pp) override
    {
        if (pp)
            *pp = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetExtent(DWORD, SIZEL *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetExtent(DWORD, SIZEL *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Advise(IAdviseSink *, DWORD *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA **pp) override
    {
        if (pp)
            *pp = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD, DWORD *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE *) override { return E_NOTIMPL; }

private:
    // The base deletes the object through the private destructor; other code has to go through
    // Release.
    friend class ravelgate::ComObject<FakeSettingsStore, SettingsStore, IOleObject>;
    ~FakeSettingsStore() { --m_state.nLive; }

    SettingsStoreState &m_state;
};

class FakeSettingsStoreFactory final : public ravelgate::ComObject<FakeSettingsStoreFactory, IClassFactory>
{
public:
    explicit FakeSettingsStoreFactory(SettingsStoreState &state) : m_state(state) {}

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *pOuter, REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (pOuter)
            return CLASS_E_NOAGGREGATION;
        // A configured failure or fault comes before construction, so nCreated stays unchanged and
        // no object is left behind.
        if (FAILED(m_state.hrCreate))
            return m_state.hrCreate;
        FaultIf(m_state.faultAt == SettingsStoreState::Fault::Create);
        // The nothrow form turns a failed allocation into an HRESULT instead of an exception
        // crossing the COM call.
        FakeSettingsStore *pStore = new (std::nothrow) FakeSettingsStore(m_state);
        if (!pStore)
            return E_OUTOFMEMORY;
        // Success takes the count from 1 to 2, and the Release below brings it back to the
        // caller's 1. If the interface is refused, that Release frees the store.
        HRESULT hr = pStore->QueryInterface(riid, ppv);
        static_cast<SettingsStore *>(pStore)->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    friend class ravelgate::ComObject<FakeSettingsStoreFactory, IClassFactory>;
    ~FakeSettingsStoreFactory() = default;

    SettingsStoreState &m_state;
};

} // namespace

// Converts in two passes, first for the size and then for the text. The size includes the
// terminator because the length is given as -1: "abc" needs 4 bytes and is trimmed to 3. Text
// stops at the first null character, even in a BSTR.
std::string NarrowText(const wchar_t *pszText)
{
    if (!pszText)
        return std::string();
    int cb = WideCharToMultiByte(CP_ACP, 0, pszText, -1, nullptr, 0, nullptr, nullptr);
    if (cb <= 0)
        return std::string();
    std::string text(static_cast<size_t>(cb), '\0');
    WideCharToMultiByte(CP_ACP, 0, pszText, -1, &text[0], cb, nullptr, nullptr);
    text.resize(static_cast<size_t>(cb - 1));
    return text;
}

// A VARIANT is a plain struct, so the map would drop its strings and interface references without
// freeing them.
SettingsStoreState::~SettingsStoreState()
{
    for (auto &entry : m_entries)
        VariantClear(&entry.second.value);
}

// Finds the key's entry or adds an empty one with status 0 and S_OK. The reference stays valid
// while other keys are added, since std::map does not move its nodes.
SettingsStoreState::Entry &SettingsStoreState::Slot(const std::string &key)
{
    auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        Entry entry;
        VariantInit(&entry.value);
        entry.nStatus = 0;
        entry.hr = S_OK;
        // This copies the VARIANT as raw bytes, which is fine only because it is still VT_EMPTY
        // and owns nothing.
        it = m_entries.emplace(key, entry).first;
    }
    return it->second;
}

void SettingsStoreState::SetInt(const std::string &key, LONG v)
{
    Entry &entry = Slot(key);
    // Frees a string or interface held from before; overwriting the type first would leak it.
    VariantClear(&entry.value);
    V_VT(&entry.value) = VT_I4;
    V_I4(&entry.value) = v;
}

void SettingsStoreState::SetUInt(const std::string &key, ULONG v)
{
    Entry &entry = Slot(key);
    VariantClear(&entry.value);
    V_VT(&entry.value) = VT_UI4;
    V_UI4(&entry.value) = v;
}

void SettingsStoreState::SetText(const std::string &key, const wchar_t *pszText)
{
    Entry &entry = Slot(key);
    VariantClear(&entry.value);
    V_VT(&entry.value) = VT_BSTR;
    // The table owns this copy, so pszText need not outlive the call.
    V_BSTR(&entry.value) = SysAllocString(pszText);
}

// VariantCopy duplicates a BSTR and adds a reference to an interface, so the caller keeps
// ownership of its own value.
void SettingsStoreState::SetVariant(const std::string &key, const VARIANT &value)
{
    Entry &entry = Slot(key);
    VariantClear(&entry.value);
    VariantCopy(&entry.value, const_cast<VARIANT *>(&value));
}

// On an absent key this adds a VT_EMPTY entry, so Has becomes true and Get stops reporting the
// missing status.
void SettingsStoreState::SetKeyStatus(const std::string &key, LONG nStatus)
{
    Slot(key).nStatus = nStatus;
}

void SettingsStoreState::SetKeyFailure(const std::string &key, HRESULT hr)
{
    Slot(key).hr = hr;
}

void SettingsStoreState::Remove(const std::string &key)
{
    auto it = m_entries.find(key);
    if (it != m_entries.end()) {
        VariantClear(&it->second.value);
        m_entries.erase(it);
    }
}

bool SettingsStoreState::Has(const std::string &key) const
{
    return m_entries.count(key) != 0;
}

// Compares the type exactly and converts nothing: a value stored by SetUInt yields false, and
// *pValue is left untouched.
bool SettingsStoreState::GetInt(const std::string &key, LONG *pValue) const
{
    auto it = m_entries.find(key);
    if (it == m_entries.end() || V_VT(&it->second.value) != VT_I4)
        return false;
    *pValue = V_I4(&it->second.value);
    return true;
}

HRESULT SettingsStoreState::Get(const std::string &key, VARIANT *pValue, LONG *pnStatus)
{
    // Uses find rather than Slot so that reading a key does not create it. A missing key succeeds
    // with FakeStoreMissingStatus and leaves *pValue alone, so the status has to be checked as
    // well as the HRESULT.
    auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        *pnStatus = FakeStoreMissingStatus;
        return S_OK;
    }
    // Frees what the caller's VARIANT holds, so it must have been initialised.
    VariantClear(pValue);
    VariantCopy(pValue, &it->second.value);
    *pnStatus = it->second.nStatus;
    return it->second.hr;
}

ScopedSettingsStoreRegistration::ScopedSettingsStoreRegistration(SettingsStoreState &state, REFCLSID clsid,
                                                                 DWORD dwContext)
{
    FakeSettingsStoreFactory *pFactory = new (std::nothrow) FakeSettingsStoreFactory(state);
    if (!pFactory) {
        m_hr = E_OUTOFMEMORY;
        return;
    }
    // The registration holds the factory from here on; revoking it frees it.
    m_hr = CoRegisterClassObject(clsid, pFactory, dwContext, REGCLS_MULTIPLEUSE, &m_dwCookie);
    // Drops the creation reference. If registration failed, nothing else holds the factory and it
    // is freed here.
    pFactory->Release();
}

ScopedSettingsStoreRegistration::~ScopedSettingsStoreRegistration()
{
    // The cookie means something only after a successful registration.
    if (SUCCEEDED(m_hr))
        CoRevokeClassObject(m_dwCookie);
}

} // namespace fakes
