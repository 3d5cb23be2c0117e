// The settings that steer detection, read from the suite's settings store.
#pragma once

#include <windows.h>

namespace ravelgate {

struct DetectionSettings
{
    INT32 bEnabled;
    INT32 bAutoClean;
    INT32 bPatternCheck;
    INT32 bRateCheck;
    INT32 nRateCount;
    INT32 nRateSeconds;
    INT32 bRecipientCheck;
    INT32 nRecipientLimit;
};

// Fills all eight fields (defaults for what the store does not supply);
// True when the store was reached.
bool ReadDetectionSettings(DetectionSettings *settings);
// Turns on the automatic-clean bit and saves; true when the save succeeded.
bool EnableAutoClean();
// Both throw ravelgate::ComponentFault when the store faults, having
// released the store.

// The record with every field at its default: what an empty store gives.
DetectionSettings DefaultDetectionSettings();
// Decodes one stored value v of key pszKey into the fields it packs; true when
// the key is one of the five, 0 (nothing changed) otherwise.
bool DecodeSettingValue(const char *pszKey, LONG v, DetectionSettings *settings);

} // namespace ravelgate
