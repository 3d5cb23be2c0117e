// The store's lasting values: named values under
// HKCU\Software\Ravelgate\Settings, a REG_DWORD for each VT_I4 value and a
// REG_SZ for each VT_BSTR value. Used by the COM server and by the CLI.
#pragma once

#include <windows.h>
#include <oleauto.h>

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
    StatusBadKey = 4           // null or empty name
};

extern const wchar_t SettingsKeyPath[];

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
};

// VARIANT to Value; StatusUnsupportedType for other types (a VT_BYREF
// VARIANT is followed once).
LONG ValueFromVariant(const VARIANT &source, Value *pValue);
// Value into an empty VARIANT; E_OUTOFMEMORY when the text cannot be made.
HRESULT ValueToVariant(const Value &value, VARIANT *pTarget);

LONG ReadValue(const wchar_t *pszName, Value *pValue);
LONG WriteValue(const wchar_t *pszName, const Value &value);
LONG DeleteValue(const wchar_t *pszName);
// Every value of a type the store understands, in registry order.
LONG ListValues(std::vector<NamedValue> *pValues);

} // namespace settings
