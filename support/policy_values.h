// Values an administrator fixes through Group Policy: registry values under
// HKLM\Software\Policies\Ravelgate (the machine's policy) and
// HKCU\Software\Policies\Ravelgate (the user's), each area in a sub-key of
// its own ("" for the detection values, "Proxy", "Events"). The machine's
// value wins over the user's. Only an administrator can write either key,
// so a value found there is the organisation's, not the user's.
//
// The readers below keep nothing between calls, or (KeptPolicyArea) look
// again at every read: a policy refresh takes effect on the next read.
#pragma once

#include <windows.h>

#include "unique_resource.h"

namespace ravelgate {

extern const wchar_t kPolicyKeyPath[]; // Software\Policies\Ravelgate

enum class PolicySource
{
    None,    // neither policy sets the value
    Machine, // HKLM
    User     // HKCU
};

// "machine policy", "user policy" or "" for None.
const char *PolicySourceName(PolicySource source);

// Reads a REG_DWORD policy value. A value of another type at one level is
// treated as not set there (the next level is asked), as Group Policy's own
// readers do with a value they cannot use. pszSubKey may be "" or null for
// the Ravelgate key itself. *pdwValue is written only when a source is found.
PolicySource ReadPolicyDword(LPCWSTR pszSubKey, LPCWSTR pszName, DWORD *pdwValue);

// Reads a REG_SZ policy value into pszText (cchText characters, ended with
// a null). A value that does not fit is treated as not set at that level.
PolicySource ReadPolicyText(LPCWSTR pszSubKey, LPCWSTR pszName, wchar_t *pszText, DWORD cchText);

// One area's keys at both levels, opened once for a call that reads several
// of its values; the two functions above open them for one value. Kept for
// one call only: a policy refresh is seen by the next one.
class PolicyArea
{
public:
    explicit PolicyArea(LPCWSTR pszSubKey);
    PolicyArea(const PolicyArea &) = delete;
    PolicyArea &operator=(const PolicyArea &) = delete;

    // As ReadPolicyDword and ReadPolicyText, from the keys opened.
    PolicySource ReadDword(LPCWSTR pszName, DWORD *pdwValue) const;
    PolicySource ReadText(LPCWSTR pszName, wchar_t *pszText, DWORD cchText) const;

private:
    ScopedRegistryKey m_keys[2]; // machine, user; empty where the key is missing
};

// One area's keys kept for as long as their holder lives (a settings store
// object), each value read afresh through them. A key still missing is
// looked for again at every read, and one deleted under the holder is
// opened again, so a policy set or removed meanwhile answers the next read.
class KeptPolicyArea
{
public:
    explicit KeptPolicyArea(LPCWSTR pszSubKey) : m_pszSubKey(pszSubKey) {}
    KeptPolicyArea(const KeptPolicyArea &) = delete;
    KeptPolicyArea &operator=(const KeptPolicyArea &) = delete;

    // As ReadPolicyDword.
    PolicySource ReadDword(LPCWSTR pszName, DWORD *pdwValue);

private:
    LPCWSTR m_pszSubKey;         // a constant of the caller's
    ScopedRegistryKey m_keys[2]; // machine, user; empty until a read finds the key
};

} // namespace ravelgate
