// The five stored values that steer detection, by names a person
// understands, read and written through the registered settings store.
#pragma once

#include "detection/detection_settings.h"
#include "support/com_ptr.h"
#include "support/policy_values.h"

#include <windows.h>

#include <ravelgate/ravelgate.h>

#include "suite/base/failure.h"

#include <string>

namespace ravelctl {

struct SettingName
{
    const char *pszName; // "rate"
    const char *pszKey;  // "RG:MINTIMELIMIT"
    LONG nDefault;       // what the module assumes when the key is absent
};

constexpr int kSettingCount = 5;
extern const SettingName kSettingNames[kSettingCount];

// Null for a name that is none of the five.
const SettingName *FindSetting(const std::string &name);
std::string KnownSettingNames();

// What one stored value means, decoded as the module decodes it.
std::string SettingMeaning(const SettingName &setting, LONG v);

// One value as the store hands it.
struct StoredValue
{
    bool bSupplied = false; // VT_I4 with success and status 0: the module uses it
    bool bPresent = false;  // the store has something under the key
    LONG v = 0;
    std::string other; // what it is when present but not a number
    // Whose Group Policy fixed the value; None when the user's own holds.
    ravelgate::PolicySource source = ravelgate::PolicySource::None;
};

// The store, created for one command; null with a reason when it cannot be.
class SettingsStoreSession
{
public:
    SettingsStoreSession();
    ~SettingsStoreSession();
    SettingsStoreSession(const SettingsStoreSession &) = delete;
    SettingsStoreSession &operator=(const SettingsStoreSession &) = delete;

    bool Open(ravelbase::Failure *pFailure);
    StoredValue Read(const char *pszKey);
    // SetValue then Save; false with a reason (a policy's refusal says so).
    bool Write(const char *pszKey, LONG v, ravelbase::Failure *pFailure);

private:
    ravelgate::ComPtr<SettingsStore> m_pStore;
};

// Whether a settings store class is registered on this machine.
bool SettingsStoreRegistered();

// The value "set NAME WORDS" stores, from the current one; false with a
// reason for anything the stored form cannot hold.
bool EncodeSetting(const SettingName &setting, const std::string &words, const StoredValue &current, LONG *pValue,
                   ravelbase::Failure *pFailure);

} // namespace ravelctl
