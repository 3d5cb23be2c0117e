// The module's own settings code against the reference store, created
// through its registration.
#include "suite_settings/settings_server_fixture.h"

#include "detection/detection_settings.h"
#include "support/com_ptr.h"

using namespace ravelgate;

namespace {

TEST_F(SettingsServerTest, ModuleReadsStoredValues)
{
    WriteDword("RG:ENABLE", 1);
    WriteDword("HMO:AutoClean", 0x18);
    WriteDword("RG:PATTERN", 0);
    WriteDword("RG:MINTIMELIMIT", 0x00010A05);
    WriteDword("RG:MAXRCPT", 0x00010032);

    DetectionSettings settings = {};
    EXPECT_TRUE(ReadDetectionSettings(&settings));
    EXPECT_EQ(1, settings.bEnabled);
    EXPECT_EQ(1, settings.bAutoClean);
    EXPECT_EQ(0, settings.bPatternCheck);
    EXPECT_EQ(1, settings.bRateCheck);
    EXPECT_EQ(5, settings.nRateCount);
    EXPECT_EQ(10, settings.nRateSeconds);
    EXPECT_EQ(1, settings.bRecipientCheck);
    EXPECT_EQ(50, settings.nRecipientLimit);
}

TEST_F(SettingsServerTest, ModuleGetsDefaultsForMissingAndTextValues)
{
    // A text is not a number to the module, whatever it reads like.
    WriteText("RG:ENABLE", "0");
    WriteText("RG:MAXRCPT", "65586");

    DetectionSettings settings = {};
    EXPECT_TRUE(ReadDetectionSettings(&settings));
    const DetectionSettings expected = DefaultDetectionSettings();
    EXPECT_EQ(0, memcmp(&expected, &settings, sizeof(settings)));
}

TEST_F(SettingsServerTest, FeatureOffThroughTheStore)
{
    WriteDword("RG:ENABLE", 0);
    WriteDword("HMO:AutoClean", 8);
    DetectionSettings settings = {};
    EXPECT_TRUE(ReadDetectionSettings(&settings));
    EXPECT_EQ(0, settings.bEnabled);
    EXPECT_EQ(0, settings.bAutoClean);
}

TEST_F(SettingsServerTest, EnableAutoCleanPersistsTheBit)
{
    WriteDword("HMO:AutoClean", 3);
    EXPECT_TRUE(EnableAutoClean());
    DWORD dwValue = 0;
    ASSERT_TRUE(ReadDword("HMO:AutoClean", &dwValue));
    EXPECT_EQ(11u, dwValue);

    DetectionSettings settings = {};
    ASSERT_TRUE(ReadDetectionSettings(&settings));
    EXPECT_EQ(1, settings.bAutoClean);
}

TEST_F(SettingsServerTest, EnableAutoCleanCreatesNoValue)
{
    EXPECT_TRUE(EnableAutoClean());
    EXPECT_FALSE(HasValue("HMO:AutoClean"));
}

} // namespace

// A user who never used the store gets the product's values the first
// time it is created: the same the module assumes for absent keys, so
// nothing changes for that user, and "HMO:AutoClean" now exists for the
// one-time choice of automatic handling to set its bit in.
TEST_F(SettingsServerTest, FirstUseMakesTheProductsValuesAndLaterUsesKeepTheUsers)
{
    DeleteSettingsKey();
    ravelgate::ComPtr<SettingsStore> store;
    store.Attach(CreateStore());
    ASSERT_TRUE(store);
    store.Reset();
    struct
    {
        const char *pszKey;
        DWORD dwValue;
    } expected[] = {{"RG:ENABLE", 1},
                    {"HMO:AutoClean", 0},
                    {"RG:PATTERN", 1},
                    {"RG:MINTIMELIMIT", 0x00010302},
                    {"RG:MAXRCPT", 0x0001000A}};
    for (const auto &e : expected) {
        DWORD dwValue = 0xDEADBEEF;
        EXPECT_TRUE(ReadDword(e.pszKey, &dwValue)) << e.pszKey << " not made";
        EXPECT_EQ(e.dwValue, dwValue) << e.pszKey;
    }
    DetectionSettings settings = {};
    EXPECT_TRUE(ReadDetectionSettings(&settings));
    const DetectionSettings defaults = DefaultDetectionSettings();
    EXPECT_EQ(0, memcmp(&defaults, &settings, sizeof(settings))) << "a new user is judged otherwise than before";
    // Now the one-time choice has a value to set its bit in.
    EXPECT_TRUE(EnableAutoClean());
    DWORD dwAutoClean = 0;
    ASSERT_TRUE(ReadDword("HMO:AutoClean", &dwAutoClean));
    EXPECT_EQ(8u, dwAutoClean);

    // A key that exists is the user's: what was removed stays removed,
    // what was changed stays changed.
    ClearSettings();
    WriteDword("RG:MAXRCPT", 0x00010032);
    store.Attach(CreateStore());
    ASSERT_TRUE(store);
    store.Reset();
    DWORD dwValue = 0;
    EXPECT_TRUE(ReadDword("RG:MAXRCPT", &dwValue));
    EXPECT_EQ(0x00010032u, dwValue);
    for (const char *pszKey : {"RG:ENABLE", "HMO:AutoClean", "RG:PATTERN", "RG:MINTIMELIMIT"})
        EXPECT_FALSE(HasValue(pszKey)) << pszKey << " made although the key existed";
}
