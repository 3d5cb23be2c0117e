#include "detection/detection_settings.h"

#include <ravelgate/ravelgate.h>

#include "detection/component.h"
#include "detection/store_library.h"
#include "support/foreign_call.h"
#include "support/text_routines.h"

#include <initializer_list>

namespace ravelgate {

namespace {

// Reads one key; 1 with *pValue set when the store supplied it as VT_I4
// with a success HRESULT and status 0. The status is the caller's one
// variable, shared by every call to the same store.
bool ReadStoreValue(SettingsStore *pStore, const char *pszKey, LONG *pnStatus, LONG *pValue)
{
    ScopedBstr key(AnsiToBstr(pszKey));
    ScopedVariant value;
    HRESULT hr = CallForeign([&] { return pStore->GetValue(key.Get(), value.Get(), pnStatus); });
    if (FAILED(hr) || *pnStatus != 0 || V_VT(value.Get()) != VT_I4)
        return false;
    *pValue = V_I4(value.Get());
    return true;
}

// High half of a packed value, taken as an unsigned number.
INT32 HighWord(LONG v)
{
    return static_cast<INT32>(static_cast<UINT32>(v) >> 16);
}

ForeignPtr<SettingsStore> CreateSettingsStore()
{
    ForeignPtr<SettingsStore> store;
    // A failed creation owns no reference, whatever is left in the slot.
    if (FAILED(CreateComponent(CLSID_SettingsStore, IID_SettingsStore, store.ReceiveVoid())))
        store.Detach();
    return store;
}

} // namespace

DetectionSettings DefaultDetectionSettings()
{
    DetectionSettings settings;
    settings.bEnabled = 1;
    settings.bAutoClean = 0;
    settings.bPatternCheck = 1;
    settings.bRateCheck = 1;
    settings.nRateCount = 2;
    settings.nRateSeconds = 3;
    settings.bRecipientCheck = 1;
    settings.nRecipientLimit = 10;
    return settings;
}

bool DecodeSettingValue(const char *pszKey, LONG v, DetectionSettings *settings)
{
    if (lstrcmpA(pszKey, RAVELGATE_KEY_ENABLE) == 0) {
        settings->bEnabled = v;
    } else if (lstrcmpA(pszKey, RAVELGATE_KEY_AUTOCLEAN) == 0) {
        settings->bAutoClean = (v & RAVELGATE_AUTOCLEAN_BIT) ? 1 : 0;
    } else if (lstrcmpA(pszKey, RAVELGATE_KEY_PATTERN) == 0) {
        settings->bPatternCheck = v;
    } else if (lstrcmpA(pszKey, RAVELGATE_KEY_MINTIMELIMIT) == 0) {
        settings->bRateCheck = HighWord(v);
        settings->nRateCount = v & 0xFF;
        settings->nRateSeconds = (v >> 8) & 0xFF;
    } else if (lstrcmpA(pszKey, RAVELGATE_KEY_MAXRCPT) == 0) {
        settings->bRecipientCheck = HighWord(v);
        settings->nRecipientLimit = v & 0xFFFF;
    } else {
        return false;
    }
    return true;
}

bool ReadDetectionSettings(DetectionSettings *settings)
{
    *settings = DefaultDetectionSettings();

    // Released on every way out, also when the store throws or faults.
    ForeignPtr<SettingsStore> store = CreateSettingsStore();
    if (!store)
        return false;
    KeepStoreLibrary(CLSID_SettingsStore, store.Get());

    LONG nStatus = 0;
    LONG v = 0;
    if (ReadStoreValue(store.Get(), RAVELGATE_KEY_ENABLE, &nStatus, &v))
        DecodeSettingValue(RAVELGATE_KEY_ENABLE, v, settings);
    if (settings->bEnabled == 0)
        return true;

    for (const char *pszKey :
         {RAVELGATE_KEY_AUTOCLEAN, RAVELGATE_KEY_PATTERN, RAVELGATE_KEY_MINTIMELIMIT, RAVELGATE_KEY_MAXRCPT})
        if (ReadStoreValue(store.Get(), pszKey, &nStatus, &v))
            DecodeSettingValue(pszKey, v, settings);
    return true;
}

bool EnableAutoClean()
{
    ForeignPtr<SettingsStore> store = CreateSettingsStore();
    if (!store)
        return false;

    LONG nStatus = 0;
    {
        ScopedBstr key(AnsiToBstr(RAVELGATE_KEY_AUTOCLEAN));
        ScopedVariant value;
        HRESULT hr = CallForeign([&] { return store->GetValue(key.Get(), value.Get(), &nStatus); });
        // Only the automatic-clean bit changes; the other bits belong to
        // other parts of the product. A missing value is not created.
        if (SUCCEEDED(hr) && nStatus == 0 && V_VT(value.Get()) == VT_I4) {
            V_I4(value.Get()) |= RAVELGATE_AUTOCLEAN_BIT;
            CallForeign([&] { return store->SetValue(key.Get(), value.Get(), &nStatus); });
        }
    }

    HRESULT hr = CallForeign([&] { return store->Save(&nStatus); });
    return SUCCEEDED(hr) && nStatus == 0;
}

} // namespace ravelgate
