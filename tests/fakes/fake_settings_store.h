// The suite's settings store for tests. A SettingsStoreState holds the
// values table (any VARIANT type, with a per-key status or failing HRESULT),
// the store's behaviour (creation, IOleObject, SetHostNames and Save
// results) and everything the store objects were asked (GetValue keys in
// order, SetValue and Save calls, SetHostNames arguments, objects alive).
// ScopedSettingsStoreRegistration registers a class object for
// CLSID_SettingsStore in the calling apartment with CoRegisterClassObject,
// so CoCreateInstance in the same thread creates store objects that all
// serve one state. COM must be initialised on the thread first.
#pragma once

#include <ravelgate/ravelgate.h>

#include <map>
#include <string>
#include <vector>

namespace fakes {

// Status a store object reports for a key it does not hold.
constexpr LONG FakeStoreMissingStatus = 1;

class SettingsStoreState
{
public:
    struct SetCall
    {
        std::string key;
        VARTYPE vt;
        LONG lVal; // the value when vt is VT_I4
    };
    struct HostNames
    {
        bool bAppNull;
        std::wstring app;
        bool bObjectNull;
        std::wstring object;
    };

    SettingsStoreState() = default;
    ~SettingsStoreState();
    SettingsStoreState(const SettingsStoreState &) = delete;
    SettingsStoreState &operator=(const SettingsStoreState &) = delete;

    // The values table. GetValue hands the value back with the key's status
    // and HRESULT (so a failing read still fills the VARIANT).
    void SetInt(const std::string &key, LONG v);
    void SetUInt(const std::string &key, ULONG v);                // VT_UI4
    void SetText(const std::string &key, const wchar_t *pszText); // VT_BSTR
    void SetVariant(const std::string &key, const VARIANT &value);
    void SetKeyStatus(const std::string &key, LONG nStatus);
    void SetKeyFailure(const std::string &key, HRESULT hr);
    void Remove(const std::string &key);
    bool Has(const std::string &key) const;
    // The VT_I4 value now in the table; false when absent or of another type.
    bool GetInt(const std::string &key, LONG *pValue) const;

    // Behaviour of the store.
    HRESULT hrCreate = S_OK; // a failure here means "no store"
    bool bOfferOleObject = true;
    HRESULT hrSetHostNames = S_OK;
    HRESULT hrSave = S_OK;
    LONG nSaveStatus = 0;

    // Where a store writes through a null pointer instead of answering, as
    // a broken component would. GetValue faults only for faultKey; a
    // faulting Release frees the object first, then faults.
    enum class Fault
    {
        None,
        Create,
        SetHostNames,
        GetValue,
        SetValue,
        Save
    };
    Fault faultAt = Fault::None;
    std::string faultKey;
    bool bFaultInRelease = false;

    // What the store objects were asked.
    std::vector<std::string> getKeys;
    std::vector<SetCall> setCalls;
    int nSaveCalls = 0;
    std::vector<HostNames> hostNames;
    LONG nCreated = 0;
    LONG nLive = 0;

    // Used by the store objects.
    HRESULT Get(const std::string &key, VARIANT *pValue, LONG *pnStatus);

private:
    struct Entry
    {
        VARIANT value;
        LONG nStatus;
        HRESULT hr;
    };
    Entry &Slot(const std::string &key);

    std::map<std::string, Entry> m_entries;
};

class ScopedSettingsStoreRegistration
{
public:
    explicit ScopedSettingsStoreRegistration(SettingsStoreState &state, REFCLSID clsid = CLSID_SettingsStore,
                                             DWORD dwContext = CLSCTX_INPROC_SERVER);
    ~ScopedSettingsStoreRegistration();
    ScopedSettingsStoreRegistration(const ScopedSettingsStoreRegistration &) = delete;
    ScopedSettingsStoreRegistration &operator=(const ScopedSettingsStoreRegistration &) = delete;

    // The HRESULT of CoRegisterClassObject.
    HRESULT Result() const { return m_hr; }

private:
    HRESULT m_hr = E_FAIL;
    DWORD m_dwCookie = 0;
};

// BSTR or wide text to the system code page.
std::string NarrowText(const wchar_t *pszText);

} // namespace fakes
