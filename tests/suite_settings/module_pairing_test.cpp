// The module's own settings code against the reference store, created
// through its registration.
#include "suite_settings/settings_server_fixture.h"

#include "detection/detection_settings.h"

namespace {

TEST_F(SettingsServerTest, ModuleReadsStoredValues)
{
    WriteDword("RG:ENABLE", 1);
    WriteDword("HMO:AutoClean", 0x18);
    WriteDword("RG:PATTERN", 0);
    WriteDword("RG:MINTIMELIMIT", 0x00010A05);
    WriteDword("RG:MAXRCPT", 0x00010032);

    DetectionSettings settings = {};
    EXPECT_EQ(1, ReadDetectionSettings(&settings));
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
    EXPECT_EQ(1, ReadDetectionSettings(&settings));
    const DetectionSettings expected = {1, 0, 1, 1, 2, 3, 1, 10};
    EXPECT_EQ(0, memcmp(&expected, &settings, sizeof(settings)));
}

TEST_F(SettingsServerTest, FeatureOffThroughTheStore)
{
    WriteDword("RG:ENABLE", 0);
    WriteDword("HMO:AutoClean", 8);
    DetectionSettings settings = {};
    EXPECT_EQ(1, ReadDetectionSettings(&settings));
    EXPECT_EQ(0, settings.bEnabled);
    EXPECT_EQ(0, settings.bAutoClean);
}

TEST_F(SettingsServerTest, EnableAutoCleanPersistsTheBit)
{
    WriteDword("HMO:AutoClean", 3);
    EXPECT_EQ(1, EnableAutoClean());
    DWORD dwValue = 0;
    ASSERT_TRUE(ReadDword("HMO:AutoClean", &dwValue));
    EXPECT_EQ(11u, dwValue);

    DetectionSettings settings = {};
    ASSERT_EQ(1, ReadDetectionSettings(&settings));
    EXPECT_EQ(1, settings.bAutoClean);
}

TEST_F(SettingsServerTest, EnableAutoCleanCreatesNoValue)
{
    EXPECT_EQ(1, EnableAutoClean());
    EXPECT_FALSE(HasValue("HMO:AutoClean"));
}

} // namespace
