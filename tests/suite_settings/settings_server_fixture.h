// RavelSettings.dll registered in this prefix for the length of one test,
// with an empty settings key before and none after, inside a
// single-threaded apartment.
#pragma once

#include <gtest/gtest.h>

#include <ravelgate/ravelgate.h>

#include <string>

#include "support/unique_resource.h"

class SettingsServerTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Direct registry access, independent of the store's own code.
    static void WriteDword(const char *pszName, DWORD dwValue);
    static void WriteText(const char *pszName, const char *pszText);
    // false when the value is missing or not a REG_DWORD.
    static bool ReadDword(const char *pszName, DWORD *pdwValue);
    static bool HasValue(const char *pszName);
    // How many values the settings key holds (0 when there is no key).
    static DWORD ValueCount();
    // An empty settings key: none of the store's first-use values.
    static void ClearSettings();
    // No settings key at all: a user who never used the store.
    static void DeleteSettingsKey();

    // A store object created through the registration, as the module does.
    SettingsStore *CreateStore();

    HRESULT m_hrCom = E_FAIL;
    ravelgate::ScopedLibrary m_hServer;
};

// The registry path of the settings key, for messages.
extern const char kSettingsKey[];
