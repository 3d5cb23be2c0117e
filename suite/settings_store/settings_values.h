// The store's lasting values: named values under
// HKCU\Software\Ravelgate\Settings, a REG_DWORD for each VT_I4 value and a
// REG_SZ for each VT_BSTR value. Used by the COM server and by the CLI.
//
// The product's five values may also be fixed by Group Policy (a REG_DWORD
// of the same name under Software\Policies\Ravelgate, support/
// policy_values.h): then the policy's value is the answer, and the user's
// own may be neither written nor deleted while it holds.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include "support/policy_values.h"
#include "support/unique_resource.h"

#include <string>
#include <vector>

namespace settings {

// The status a store call reports through its status argument.
enum Status : LONG
{
    StatusOk = 0,
    StatusMissing = 1,         // no value under that name
    StatusStorageError = 2,    // the registry refused the read or write
    StatusUnsupportedType = 3, // neither a number nor a text
    StatusBadKey = 4,          // null or empty name
    StatusSetByPolicy = 5      // fixed by Group Policy: not written or deleted
};

extern const wchar_t kSettingsKeyPath[];

// One value as kept in memory: VT_I4 or VT_BSTR.
struct Value
{
    VARTYPE vt = VT_EMPTY;
    LONG lVal = 0;
    std::wstring text;
};

struct NamedValue
{
    std::wstring name;
    Value value;
    ravelgate::PolicySource source = ravelgate::PolicySource::None; // where a policy's value came from
};

// VARIANT to Value; StatusUnsupportedType for other types (a VT_BYREF
// VARIANT is followed once).
LONG ValueFromVariant(const VARIANT &source, Value *pValue);
// Value into an empty VARIANT; E_OUTOFMEMORY when the text cannot be made.
HRESULT ValueToVariant(const Value &value, VARIANT *pTarget);

// The product's own values, as the suite creates them for a user the first
// time the store is used in that user's profile. They are the values the
// module assumes for an absent key, so a new user is protected the same
// before and after; and "HMO:AutoClean" exists from the start, so the
// one-time choice of automatic handling (which sets its bit 3 and never
// creates the value) takes effect for a new user too.
struct ProductDefault
{
    const wchar_t *pszName;
    DWORD dwValue;
    const char *pszMeaning;
};
constexpr size_t kProductDefaultCount = 5;
extern const ProductDefault kProductDefaults[kProductDefaultCount];

// Creates the settings key with the product's defaults when it does not
// exist yet. A key that exists, even an empty one, is the user's and is
// left alone; of two processes that get here at once only the one that
// created the key writes the defaults.
void CreateProductDefaultsOnFirstUse();

// Whether a policy may fix the value of that name: the product's five.
bool IsPolicyName(const wchar_t *pszName);

// The policy's value where one is set (*pSource says whose, when given),
// else the user's.
LONG ReadValue(const wchar_t *pszName, Value *pValue, ravelgate::PolicySource *pSource = nullptr);
// Its two halves: the policy's value alone (None, *pValue untouched, for a
// name no policy sets), and the user's alone.
ravelgate::PolicySource ReadPolicyValue(const wchar_t *pszName, Value *pValue);
LONG ReadStoredValue(const wchar_t *pszName, Value *pValue);

// The same two halves for one user of the store. The settings key and the
// two policy keys are opened at the first read that finds them and kept
// until the reader goes, values read afresh through them every time, so a
// store object's five reads for a verdict open each once, not five times.
// A key still missing is looked for again at every read, and one deleted
// under the reader (a read through it fails) is opened again: a policy set
// or removed while a host keeps its store object answers that host's next
// read.
class ValueReader
{
public:
    ValueReader() = default;
    ValueReader(const ValueReader &) = delete;
    ValueReader &operator=(const ValueReader &) = delete;

    ravelgate::PolicySource ReadPolicy(const wchar_t *pszName, Value *pValue);
    LONG ReadStored(const wchar_t *pszName, Value *pValue);

private:
    ravelgate::ScopedRegistryKey m_settings; // empty until a read finds the key
    ravelgate::KeptPolicyArea m_policy{L""};
};

// StatusSetByPolicy, and nothing changed, for a value a policy fixes.
LONG WriteValue(const wchar_t *pszName, const Value &value);
LONG DeleteValue(const wchar_t *pszName);
// Every value of a type the store understands, in registry order, a
// policy's value in place of the user's and the policy-set values the user
// has not stored after them.
LONG ListValues(std::vector<NamedValue> *pValues);

} // namespace settings
