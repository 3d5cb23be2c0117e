/*
 * Keeps the settings as values of one registry key under the current user and lays the policy's
 * values over them. Reads ask the policy first and the stored value second; writes and deletes are
 * refused while a policy fixes the name. One table of product defaults supplies both the first-use
 * values and the only names a policy is asked about. ValueReader keeps its key open between reads,
 * while the free functions open what they need for one call. Registry errors are turned into the
 * Status codes, with a missing key treated as a missing value.
 */
#include "suite/settings_store/settings_values.h"

#include "support/unique_resource.h"

using ravelgate::PolicyArea;
using ravelgate::PolicySource;
using ravelgate::ScopedRegistryKey;

namespace settings {

const wchar_t kSettingsKeyPath[] = L"Software\\Ravelgate\\Settings";

// The table has three uses: the values written on first use, the names IsPolicyName accepts, and
// the policy values ListValues looks up. A row added here becomes a name a policy can fix, and
// kProductDefaultCount has to grow with it.
const ProductDefault kProductDefaults[kProductDefaultCount] = {
    {L"RG:ENABLE", 1, "worm detection on (0 turns every test off)"},
    {L"HMO:AutoClean", 0, "bit 3 (8): stop worm-like e-mails without asking; other bits belong to the suite"},
    {L"RG:PATTERN", 1, "the similar-e-mail test on (0 off)"},
    {L"RG:MINTIMELIMIT", 0x00010302,
     "send rate: high word on/off, bits 8-15 seconds, bits 0-7 e-mails (2 e-mails in 3 s)"},
    {L"RG:MAXRCPT", 0x0001000A, "recipients: high word on/off, low word the most allowed (10)"},
};

namespace {

// Returns the raw Windows error, not a Status code, because callers treat ERROR_FILE_NOT_FOUND
// differently from other failures. Only WriteValue asks for the key to be created.
LONG OpenSettingsKey(REGSAM samDesired, bool bCreate, ScopedRegistryKey *pKey)
{
    LONG lError;
    if (bCreate)
        lError = RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKeyPath, 0, nullptr, 0, samDesired, nullptr,
                                 pKey->Receive(), nullptr);
    else
        lError = RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKeyPath, 0, samDesired, pKey->Receive());
    return lError;
}

bool IsBadName(const wchar_t *pszName)
{
    return !pszName || !*pszName;
}

// Reads the value named pszName from an open key. A number, the common
// case, is read in one call; a text takes a second one with room for it.
LONG QueryValue(HKEY hKey, const wchar_t *pszName, Value *pValue)
{
    DWORD dwType = 0;
    DWORD dwValue = 0;
    DWORD cbData = sizeof(dwValue);
    // The buffer holds four bytes. A longer text fails with ERROR_MORE_DATA but still fills in its
    // type and size, which is all the text branch needs; an empty text may fit and is simply read
    // again.
    LONG lError = RegQueryValueExW(hKey, pszName, nullptr, &dwType, reinterpret_cast<BYTE *>(&dwValue), &cbData);
    if (lError == ERROR_FILE_NOT_FOUND)
        return StatusMissing;
    if (lError != ERROR_SUCCESS && lError != ERROR_MORE_DATA)
        return StatusStorageError;

    if (dwType == REG_DWORD) {
        // Data marked as a number but not exactly four bytes long is refused rather than half
        // read.
        if (lError != ERROR_SUCCESS || cbData != sizeof(dwValue))
            return StatusStorageError;
        pValue->vt = VT_I4;
        pValue->lVal = static_cast<LONG>(dwValue);
        pValue->text.clear();
        return StatusOk;
    }
    if (dwType == REG_SZ) {
        // Room for a terminator the stored data may lack.
        std::wstring text(cbData / sizeof(wchar_t) + 1, L'\0');
        // For "ab" stored with its terminator cbData is 6, so the text gets 6 / 2 + 1 = 4
        // characters and the second call is offered 8 bytes.
        cbData = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        // The value can change between the two calls. One that outgrew the buffer or is no longer
        // a text is reported as a storage error.
        if (RegQueryValueExW(hKey, pszName, nullptr, &dwType, reinterpret_cast<BYTE *>(&text[0]), &cbData) !=
                ERROR_SUCCESS ||
            dwType != REG_SZ)
            return StatusStorageError;
        // Cuts at the first NUL, so the spare characters and the stored terminator do not count
        // towards the length.
        text.resize(wcsnlen(text.c_str(), text.size()));
        pValue->vt = VT_BSTR;
        pValue->lVal = 0;
        pValue->text = text;
        return StatusOk;
    }
    return StatusUnsupportedType;
}

// The policy's value of one of the five, from the detection area's keys
// (opened for one call, or kept by a reader).
template <class Area>
PolicySource QueryPolicy(Area &area, const wchar_t *pszName, Value *pValue)
{
    DWORD dwValue = 0;
    const PolicySource source = area.ReadDword(pszName, &dwValue);
    // Without a policy *pValue is left as it was, so a caller can go on to fill it from elsewhere.
    if (source != PolicySource::None) {
        pValue->vt = VT_I4;
        pValue->lVal = static_cast<LONG>(dwValue);
        pValue->text.clear();
    }
    return source;
}

// Whether a policy fixes the value now.
bool IsSetByPolicy(const wchar_t *pszName)
{
    Value ignored;
    return ReadPolicyValue(pszName, &ignored) != PolicySource::None;
}

} // namespace

// Compares without regard to case, as the registry does for its names; a null name is no policy
// name.
bool IsPolicyName(const wchar_t *pszName)
{
    if (!pszName)
        return false;
    for (const ProductDefault &entry : kProductDefaults)
        if (lstrcmpiW(entry.pszName, pszName) == 0)
            return true;
    return false;
}

// Writes the defaults only if this very call created the key. A default the user deleted later
// therefore stays deleted, and if WriteValue created the key first, no defaults are added, so this
// has to run before the first write.
void CreateProductDefaultsOnFirstUse()
{
    ScopedRegistryKey key;
    DWORD dwDisposition = 0;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKeyPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.Receive(),
                        &dwDisposition) != ERROR_SUCCESS ||
        dwDisposition != REG_CREATED_NEW_KEY)
        return;
    for (const ProductDefault &entry : kProductDefaults)
        RegSetValueExW(key.Get(), entry.pszName, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&entry.dwValue),
                       sizeof(entry.dwValue));
}

// Takes a 32-bit number or a text, directly or, for the number, by reference. Nothing is
// converted: a VT_I2 holding 5 is unsupported. On refusal *pValue is not changed.
LONG ValueFromVariant(const VARIANT &source, Value *pValue)
{
    const VARIANT *pSource = &source;
    // Script clients often pass a variable as a reference to a VARIANT. One such level is
    // followed; a null reference ends in the default case below.
    if (V_VT(pSource) == (VT_BYREF | VT_VARIANT) && V_VARIANTREF(pSource))
        pSource = V_VARIANTREF(pSource);

    switch (V_VT(pSource)) {
    case VT_I4:
        pValue->vt = VT_I4;
        pValue->lVal = V_I4(pSource);
        pValue->text.clear();
        return StatusOk;
    case VT_BYREF | VT_I4:
        if (!V_I4REF(pSource))
            return StatusUnsupportedType;
        pValue->vt = VT_I4;
        pValue->lVal = *V_I4REF(pSource);
        pValue->text.clear();
        return StatusOk;
    case VT_BSTR:
        pValue->vt = VT_BSTR;
        pValue->lVal = 0;
        // A null BSTR stands for an empty text. The length comes from the BSTR itself, not from a
        // search for its terminator.
        pValue->text.assign(V_BSTR(pSource) ? V_BSTR(pSource) : L"",
                            V_BSTR(pSource) ? SysStringLen(V_BSTR(pSource)) : 0);
        // A registry text ends at its first NUL.
        pValue->text.resize(wcsnlen(pValue->text.c_str(), pValue->text.size()));
        return StatusOk;
    default:
        return StatusUnsupportedType;
    }
}

// Overwrites the target without releasing what it held, so the caller passes an empty one, as
// GetValue does after VariantClear. A text is a fresh BSTR that then belongs to the target.
HRESULT ValueToVariant(const Value &value, VARIANT *pTarget)
{
    if (value.vt == VT_I4) {
        V_VT(pTarget) = VT_I4;
        V_I4(pTarget) = value.lVal;
        return S_OK;
    }
    if (value.vt == VT_BSTR) {
        BSTR bstr = SysAllocStringLen(value.text.c_str(), static_cast<UINT>(value.text.size()));
        if (!bstr)
            return E_OUTOFMEMORY;
        V_VT(pTarget) = VT_BSTR;
        V_BSTR(pTarget) = bstr;
        return S_OK;
    }
    return E_INVALIDARG;
}

PolicySource ValueReader::ReadPolicy(const wchar_t *pszName, Value *pValue)
{
    // Names outside the defaults table are answered here without a look at the policy keys.
    if (IsBadName(pszName) || !IsPolicyName(pszName))
        return PolicySource::None;
    return QueryPolicy(m_policy, pszName, pValue);
}

// Reads the user's own value and leaves policy out; callers ask ReadPolicy first. If the key was
// deleted and made again, the first turn fails on the old handle and drops it, and the second
// opens the new key and reads from that.
LONG ValueReader::ReadStored(const wchar_t *pszName, Value *pValue)
{
    if (IsBadName(pszName))
        return StatusBadKey;
    // The settings key is kept: it is opened again while it is missing, and
    // once more when a read through the kept handle fails (the key deleted
    // and made again under it).
    for (int nTry = 0; nTry < 2; ++nTry) {
        if (!m_settings) {
            const LONG lError = OpenSettingsKey(KEY_QUERY_VALUE, false, &m_settings);
            if (lError == ERROR_FILE_NOT_FOUND)
                return StatusMissing;
            if (lError != ERROR_SUCCESS)
                return StatusStorageError;
        }
        const LONG nStatus = QueryValue(m_settings.Get(), pszName, pValue);
        // Found, missing and unsupported are final answers; only a storage error is worth a second
        // turn.
        if (nStatus != StatusStorageError)
            return nStatus;
        // Also after the second turn, so the next call starts with a fresh open.
        m_settings.Reset();
    }
    return StatusStorageError;
}

PolicySource ReadPolicyValue(const wchar_t *pszName, Value *pValue)
{
    // The temporary reader lives for this call only, so no handle is carried over to a later one.
    return ValueReader().ReadPolicy(pszName, pValue);
}

LONG ReadStoredValue(const wchar_t *pszName, Value *pValue)
{
    return ValueReader().ReadStored(pszName, pValue);
}

// The policy's value hides the stored one. pSource may be null; otherwise it tells who supplied
// the value, and is PolicySource::None when the stored value is used.
LONG ReadValue(const wchar_t *pszName, Value *pValue, PolicySource *pSource)
{
    const PolicySource source = ReadPolicyValue(pszName, pValue);
    if (pSource)
        *pSource = source;
    if (source != PolicySource::None)
        return StatusOk;
    return ReadStoredValue(pszName, pValue);
}

// The name, type and policy are checked before the key is opened, so a refused write does not
// create it.
LONG WriteValue(const wchar_t *pszName, const Value &value)
{
    if (IsBadName(pszName))
        return StatusBadKey;
    if (value.vt != VT_I4 && value.vt != VT_BSTR)
        return StatusUnsupportedType;
    if (IsSetByPolicy(pszName))
        return StatusSetByPolicy;
    ScopedRegistryKey key;
    if (OpenSettingsKey(KEY_SET_VALUE, true, &key) != ERROR_SUCCESS)
        return StatusStorageError;

    LONG lError;
    if (value.vt == VT_I4) {
        DWORD dwValue = static_cast<DWORD>(value.lVal);
        lError =
            RegSetValueExW(key.Get(), pszName, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&dwValue), sizeof(dwValue));
    } else {
        // The size is in bytes and includes the terminator: "ab" is written as (2 + 1) * 2 = 6
        // bytes.
        lError = RegSetValueExW(key.Get(), pszName, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.text.c_str()),
                                static_cast<DWORD>((value.text.size() + 1) * sizeof(wchar_t)));
    }
    return lError == ERROR_SUCCESS ? StatusOk : StatusStorageError;
}

LONG DeleteValue(const wchar_t *pszName)
{
    if (IsBadName(pszName))
        return StatusBadKey;
    if (IsSetByPolicy(pszName))
        return StatusSetByPolicy;
    ScopedRegistryKey key;
    // Opened without creating it: an empty key made here would make
    // CreateProductDefaultsOnFirstUse take the first use as past.
    LONG lError = OpenSettingsKey(KEY_SET_VALUE, false, &key);
    if (lError == ERROR_FILE_NOT_FOUND)
        return StatusMissing;
    if (lError != ERROR_SUCCESS)
        return StatusStorageError;
    lError = RegDeleteValueW(key.Get(), pszName);
    // The key is there but the value is not, which callers see as the same StatusMissing as an
    // absent key.
    if (lError == ERROR_FILE_NOT_FOUND)
        return StatusMissing;
    return lError == ERROR_SUCCESS ? StatusOk : StatusStorageError;
}

namespace {

// The user's own values, as stored.
LONG ListStoredValues(std::vector<NamedValue> *pValues)
{
    ScopedRegistryKey key;
    LONG lError = OpenSettingsKey(KEY_QUERY_VALUE, false, &key);
    // A user without the key has no values yet, which is an empty list and no error.
    if (lError == ERROR_FILE_NOT_FOUND)
        return StatusOk;
    if (lError != ERROR_SUCCESS)
        return StatusStorageError;

    DWORD cchMaxName = 0;
    if (RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &cchMaxName, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS)
        return StatusStorageError;
    // The reported maximum leaves out the terminator, hence one more character.
    std::vector<wchar_t> name(cchMaxName + 1);
    for (DWORD dwIndex = 0;; ++dwIndex) {
        // The call replaces cchName with the length of the name it returned, so the full room has
        // to be stated again each turn.
        DWORD cchName = static_cast<DWORD>(name.size());
        lError = RegEnumValueW(key.Get(), dwIndex, name.data(), &cchName, nullptr, nullptr, nullptr, nullptr);
        if (lError == ERROR_NO_MORE_ITEMS)
            break;
        if (lError != ERROR_SUCCESS)
            return StatusStorageError;
        NamedValue entry;
        entry.name.assign(name.data(), cchName);
        // The key's unnamed default value is no setting, and IsBadName would refuse its name
        // elsewhere.
        if (entry.name.empty())
            continue;
        // Values of other types, or gone since they were enumerated, are left out without failing
        // the list.
        if (QueryValue(key.Get(), entry.name.c_str(), &entry.value) == StatusOk)
            pValues->push_back(entry);
    }
    return StatusOk;
}

} // namespace

// Lists the stored values, then overlays the policies, so each entry shows what ReadValue would
// return for it. The list is complete only with StatusOk; after a failure it may hold just the
// entries read so far.
LONG ListValues(std::vector<NamedValue> *pValues)
{
    pValues->clear();
    const LONG nStatus = ListStoredValues(pValues);
    if (nStatus != StatusOk)
        return nStatus;
    // The policy keys once for all five.
    const PolicyArea area(L"");
    for (const ProductDefault &entry : kProductDefaults) {
        NamedValue policy;
        policy.source = QueryPolicy(area, entry.pszName, &policy.value);
        if (policy.source == PolicySource::None)
            continue;
        bool bStored = false;
        for (NamedValue &stored : *pValues) {
            if (lstrcmpiW(stored.name.c_str(), entry.pszName) != 0)
                continue;
            // The entry keeps its place and the user's spelling of the name; only value and source
            // change. The registry still holds the user's own value.
            stored.value = policy.value;
            stored.source = policy.source;
            bStored = true;
        }
        // A policy can fix a value the user never stored; it is appended under the table's
        // spelling.
        if (!bStored) {
            policy.name = entry.pszName;
            pValues->push_back(policy);
        }
    }
    return StatusOk;
}

} // namespace settings
