/*
 * Tests how ReadDetectionSettings decodes the values of a settings store into a record, and how
 * EnableAutoClean sets one bit and saves, both against a fake COM store. A test puts values,
 * refusals or faults into the shared state, calls one of the two operations, then compares the
 * record and what the state logged: keys read, values set, saves, objects created. The case tables
 * feed parameterized suites built on one fixture, which registers the fake before each test and
 * checks afterwards that no store object is alive. The state has to be filled before the call,
 * because the operations reach it only through the registered class.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "detection/detection_settings.h"
#include "detection_info/com_apartment.h"
#include "fakes/fake_settings_store.h"
#include "support/foreign_call.h"
#include "support/unique_resource.h"

using namespace ravelgate;

using fakes::ScopedSettingsStoreRegistration;
using fakes::SettingsStoreState;

namespace {

// The fake store registered in this test's apartment.
class SettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // COM has to be up on this thread before a class can be registered. A failed ASSERT here
        // makes gtest skip the test body, but TearDown still runs, possibly with m_registration
        // still null.
        ASSERT_TRUE(SUCCEEDED(m_com.Result()));
        m_registration.reset(new ScopedSettingsStoreRegistration(m_state));
        ASSERT_EQ(S_OK, m_registration->Result());
    }
    void TearDown() override
    {
        // The registration goes first, so that the live count is taken when nothing of it is left.
        m_registration.reset();
        EXPECT_EQ(0, m_state.nLive) << "every store object must be released";
    }

    // Members are destroyed in reverse order, so the registration goes before the state it was
    // given, and COM is closed last. Keep this order when adding members.
    ComApartment m_com;
    SettingsStoreState m_state;
    std::unique_ptr<ScopedSettingsStoreRegistration> m_registration;
};

// The order counts: the list is compared as a whole with the logged reads.
const std::vector<std::string> kAllKeys = {"RG:ENABLE", "HMO:AutoClean", "RG:PATTERN", "RG:MINTIMELIMIT", "RG:MAXRCPT"};

// One stored value: its key, how the store delivers it, and the value.
struct StoredValue
{
    // Only I4 is a form the decoder accepts. UI4 and Text deliver another type, while BadStatus
    // and FailedRead hold a good I4 value that must be dropped because of how the read went.
    enum Kind
    {
        I4,
        UI4,
        Text,
        BadStatus,
        FailedRead
    } kind;
    const char *pszKey;
    // For the kinds that must be ignored, cases pick a value that would change the result if it
    // were used, such as 0 for RG:ENABLE, whose default is 1.
    LONG v;
};

struct DecodeCase
{
    const char *pszName;
    std::vector<StoredValue> values;
    // The complete record, so a case also shows that the fields of other keys keep their defaults.
    DetectionSettings expected;
};

// Written out rather than taken from DefaultDetectionSettings: these are the
// numbers an empty store must give, and every other test takes them from there.
const DetectionSettings kDefaults = {1, 0, 1, 1, 2, 3, 1, 10};

// Works on its own copy, so kDefaults stays as it is. With(kDefaults,
// &DetectionSettings::bEnabled, 5) gives the defaults with 5 in that one field.
DetectionSettings With(DetectionSettings s, INT32 DetectionSettings::*field, INT32 v)
{
    s.*field = v;
    return s;
}

// Two keys pack several numbers. RG:MINTIMELIMIT 0x00010A05 splits into high word 1 for the check,
// second byte 0x0A for 10 seconds and low byte 0x05 for a count of 5. RG:MAXRCPT 0x00010032 splits
// into high word 1 and low word 50. The high word is read unsigned, so 0xFFFF0000 gives 65535 and
// 0. HMO:AutoClean counts only through bit 8: 7 leaves it off, 0x18 turns it on. A stored 0
// differs from a missing value: it clears the rate fields, where a missing one keeps 1, 2 and 3.
const DecodeCase kDecodeCases[] = {
    {"EmptyStore", {}, kDefaults},
    {"EnableZeroSkipsTheRest",
     {{StoredValue::I4, "RG:ENABLE", 0},
      {StoredValue::I4, "HMO:AutoClean", 8},
      {StoredValue::I4, "RG:PATTERN", 0},
      {StoredValue::I4, "RG:MAXRCPT", 0x00010032}},
     {0, 0, 1, 1, 2, 3, 1, 10}},
    {"EnableFive", {{StoredValue::I4, "RG:ENABLE", 5}}, With(kDefaults, &DetectionSettings::bEnabled, 5)},
    {"EnableAsText", {{StoredValue::Text, "RG:ENABLE", 0}}, kDefaults},
    {"EnableAsUnsigned", {{StoredValue::UI4, "RG:ENABLE", 0}}, kDefaults},
    {"EnableWithBadStatus", {{StoredValue::BadStatus, "RG:ENABLE", 0}}, kDefaults},
    {"EnableWithFailedRead", {{StoredValue::FailedRead, "RG:ENABLE", 0}}, kDefaults},
    {"AutoCleanBitOnly", {{StoredValue::I4, "HMO:AutoClean", 8}}, With(kDefaults, &DetectionSettings::bAutoClean, 1)},
    {"AutoCleanAllBits",
     {{StoredValue::I4, "HMO:AutoClean", static_cast<LONG>(0xFFFFFFFF)}},
     With(kDefaults, &DetectionSettings::bAutoClean, 1)},
    {"AutoCleanOtherBits", {{StoredValue::I4, "HMO:AutoClean", 7}}, kDefaults},
    {"AutoCleanAsUnsigned", {{StoredValue::UI4, "HMO:AutoClean", 8}}, kDefaults},
    {"PatternOff", {{StoredValue::I4, "RG:PATTERN", 0}}, With(kDefaults, &DetectionSettings::bPatternCheck, 0)},
    {"PatternWithBadStatus", {{StoredValue::BadStatus, "RG:PATTERN", 0}}, kDefaults},
    {"RatePacked", {{StoredValue::I4, "RG:MINTIMELIMIT", 0x00010A05}}, {1, 0, 1, 1, 5, 10, 1, 10}},
    {"RateZeroTurnsTestOff", {{StoredValue::I4, "RG:MINTIMELIMIT", 0}}, {1, 0, 1, 0, 0, 0, 1, 10}},
    {"RateAsText", {{StoredValue::Text, "RG:MINTIMELIMIT", 0}}, kDefaults},
    {"RecipientsPacked", {{StoredValue::I4, "RG:MAXRCPT", 0x00010032}}, {1, 0, 1, 1, 2, 3, 1, 50}},
    // The limit is the whole low word: bits 8 to 15 count too.
    {"RecipientsAboveOneByte", {{StoredValue::I4, "RG:MAXRCPT", 0x00010400}}, {1, 0, 1, 1, 2, 3, 1, 1024}},
    {"RecipientsNegative",
     {{StoredValue::I4, "RG:MAXRCPT", static_cast<LONG>(0xFFFF0000)}},
     {1, 0, 1, 1, 2, 3, 65535, 0}},
    {"RecipientsFailedRead", {{StoredValue::FailedRead, "RG:MAXRCPT", 0}}, kDefaults},
    {"Everything",
     {{StoredValue::I4, "RG:ENABLE", 1},
      {StoredValue::I4, "HMO:AutoClean", 0x18},
      {StoredValue::I4, "RG:PATTERN", 0},
      {StoredValue::I4, "RG:MINTIMELIMIT", 0x00021E07},
      {StoredValue::I4, "RG:MAXRCPT", 0x00000005}},
     {1, 1, 0, 2, 7, 30, 0, 5}},
};

void Store(SettingsStoreState &state, const StoredValue &value)
{
    switch (value.kind) {
    case StoredValue::I4:
        state.SetInt(value.pszKey, value.v);
        break;
    case StoredValue::UI4:
        // The cast keeps the bits, so a UI4 case differs from its I4 twin in type alone.
        state.SetUInt(value.pszKey, static_cast<ULONG>(value.v));
        break;
    case StoredValue::Text:
        // A text that would read as the number, were it converted.
        state.SetText(value.pszKey, std::to_wstring(value.v).c_str());
        break;
    case StoredValue::BadStatus:
        state.SetInt(value.pszKey, value.v);
        // The value itself stays readable. Only the nonzero status tells the reader to drop it.
        state.SetKeyStatus(value.pszKey, 2);
        break;
    case StoredValue::FailedRead:
        state.SetInt(value.pszKey, value.v);
        // Here the call for the key fails outright, although a value is stored.
        state.SetKeyFailure(value.pszKey, E_FAIL);
        break;
    }
}

// Compares field by field with EXPECT, so one run names every field that is wrong instead of
// stopping at the first.
void ExpectSettings(const DetectionSettings &expected, const DetectionSettings &actual)
{
    EXPECT_EQ(expected.bEnabled, actual.bEnabled);
    EXPECT_EQ(expected.bAutoClean, actual.bAutoClean);
    EXPECT_EQ(expected.bPatternCheck, actual.bPatternCheck);
    EXPECT_EQ(expected.bRateCheck, actual.bRateCheck);
    EXPECT_EQ(expected.nRateCount, actual.nRateCount);
    EXPECT_EQ(expected.nRateSeconds, actual.nRateSeconds);
    EXPECT_EQ(expected.bRecipientCheck, actual.bRecipientCheck);
    EXPECT_EQ(expected.nRecipientLimit, actual.nRecipientLimit);
}

// A record full of garbage, so that every default has to be written.
DetectionSettings Garbage()
{
    DetectionSettings s;
    // Each INT32 becomes 0x5A5A5A5A, a number no case expects, so a field left unwritten shows up.
    std::memset(&s, 0x5A, sizeof(s));
    return s;
}

// Joins the fixture with a table row. SetUp runs anew for each row, so no stored value carries
// over to the next.
class DecodeTest : public SettingsTest, public ::testing::WithParamInterface<DecodeCase>
{
};

TEST_P(DecodeTest, DecodesStoredValues)
{
    for (const StoredValue &value : GetParam().values)
        Store(m_state, value);
    DetectionSettings settings = Garbage();
    // Unusable values do not make the read fail. The result says only whether the store could be
    // reached, so it is true in every row.
    EXPECT_TRUE(ReadDetectionSettings(&settings));
    ExpectSettings(GetParam().expected, settings);
    EXPECT_EQ(1, m_state.nCreated);
    // Reading must leave the store as it was: no save and no value set.
    EXPECT_EQ(0, m_state.nSaveCalls);
    EXPECT_TRUE(m_state.setCalls.empty());
}

INSTANTIATE_TEST_SUITE_P(Values, DecodeTest, ::testing::ValuesIn(kDecodeCases),
                         [](const ::testing::TestParamInfo<DecodeCase> &info) {
                             // The name becomes part of the test name, so rows need unique names
                             // made of letters and digits.
                             return std::string(info.param.pszName);
                         });

TEST_F(SettingsTest, ReadsFiveKeysInOrder)
{
    // An explicit 1 keeps the switch on, since a 0 would end the reading after the first key.
    m_state.SetInt("RG:ENABLE", 1);
    DetectionSettings settings;
    ASSERT_TRUE(ReadDetectionSettings(&settings));
    EXPECT_EQ(kAllKeys, m_state.getKeys);
}

TEST_F(SettingsTest, FeatureOffReadsOnlyTheSwitch)
{
    m_state.SetInt("RG:ENABLE", 0);
    // Would turn bAutoClean to 1 if it were read, so the 0 checked below shows that the switch
    // came first and ended the read.
    m_state.SetInt("HMO:AutoClean", 8);
    DetectionSettings settings;
    ASSERT_TRUE(ReadDetectionSettings(&settings));
    EXPECT_EQ(std::vector<std::string>{"RG:ENABLE"}, m_state.getKeys);
    EXPECT_EQ(0, settings.bAutoClean);
}

TEST_F(SettingsTest, IntroducesItselfToTheStore)
{
    DetectionSettings settings;
    ASSERT_TRUE(ReadDetectionSettings(&settings));
    // One store object was created, and it must be told its host names exactly once.
    ASSERT_EQ(1u, m_state.hostNames.size());
    // The log keeps null apart from empty, because a stored string alone could not tell them
    // apart. The application name must be a real pointer to an empty text.
    EXPECT_FALSE(m_state.hostNames[0].bAppNull);
    EXPECT_EQ(L"", m_state.hostNames[0].app);
    EXPECT_FALSE(m_state.hostNames[0].bObjectNull);
    EXPECT_EQ(std::wstring(CallerIdentity), m_state.hostNames[0].object);
    // The comparison above uses the constant itself and would follow any change to it. The length
    // is checked against a fixed number.
    EXPECT_EQ(38u, m_state.hostNames[0].object.size());
}

// Ways the store cannot be reached: the record gets the defaults and the
// result is 0, whatever the table holds.
struct UnreachableCase
{
    const char *pszName;
    HRESULT hrCreate;
    // When false, creation succeeds but the object does not hand out the interface that takes the
    // host names.
    bool bOfferOleObject;
    HRESULT hrSetHostNames;
};

// Each row breaks a single step on the way to the store and leaves the others working, so a
// failure points at that step.
const UnreachableCase kUnreachableCases[] = {
    {"ClassNotRegistered", REGDB_E_CLASSNOTREG, true, S_OK},
    {"CreationFails", E_OUTOFMEMORY, true, S_OK},
    {"NoOleObject", S_OK, false, S_OK},
    {"HostNamesRefused", S_OK, true, E_ACCESSDENIED},
};

class UnreachableStoreTest : public SettingsTest, public ::testing::WithParamInterface<UnreachableCase>
{
};

TEST_P(UnreachableStoreTest, ReadGivesDefaults)
{
    const UnreachableCase &c = GetParam();
    m_state.hrCreate = c.hrCreate;
    m_state.bOfferOleObject = c.bOfferOleObject;
    m_state.hrSetHostNames = c.hrSetHostNames;
    // Differs from the default of 1, so a record that took this value would not match kDefaults.
    m_state.SetInt("RG:ENABLE", 0);
    m_state.SetInt("HMO:AutoClean", 8);

    DetectionSettings settings = Garbage();
    EXPECT_FALSE(ReadDetectionSettings(&settings));
    ExpectSettings(kDefaults, settings);
    // The host names must be accepted before the first key is asked for, so no read may be logged
    // in any of these rows.
    EXPECT_TRUE(m_state.getKeys.empty());
}

TEST_P(UnreachableStoreTest, EnableAutoCleanFails)
{
    const UnreachableCase &c = GetParam();
    m_state.hrCreate = c.hrCreate;
    m_state.bOfferOleObject = c.bOfferOleObject;
    m_state.hrSetHostNames = c.hrSetHostNames;
    // Bit 8 is missing from 3, so a call that got through would set 11 and save. Neither may be
    // logged.
    m_state.SetInt("HMO:AutoClean", 3);

    EXPECT_FALSE(EnableAutoClean());
    EXPECT_EQ(0, m_state.nSaveCalls);
    EXPECT_TRUE(m_state.setCalls.empty());
}

INSTANTIATE_TEST_SUITE_P(Stores, UnreachableStoreTest, ::testing::ValuesIn(kUnreachableCases),
                         [](const ::testing::TestParamInfo<UnreachableCase> &info) {
                             return std::string(info.param.pszName);
                         });

// Stands outside the fixture because the fixture would register the fake under the very class that
// has to be absent here.
TEST(SettingsWithoutStore, NothingRegisteredGivesDefaults)
{
    ComApartment com;
    ASSERT_TRUE(SUCCEEDED(com.Result()));
    // A class identifier nothing registers.
    const CLSID clsidNobody = {0x6b1c3c1e, 0x2f0d, 0x4a61, {0x9e, 0x55, 0x10, 0x3a, 0x7c, 0x11, 0x20, 0x01}};
    SettingsStoreState state;
    state.SetInt("RG:ENABLE", 0);
    // The fake is registered, but under an identifier the operations do not ask for. Its creation
    // count must therefore stay 0 to the end.
    ScopedSettingsStoreRegistration elsewhere(state, clsidNobody);
    ASSERT_EQ(S_OK, elsewhere.Result());

    ravelgate::ScopedRegistryKey regKey;
    LPOLESTR pszClsid = nullptr;
    ASSERT_EQ(S_OK, StringFromCLSID(CLSID_SettingsStore, &pszClsid));
    std::string key = "CLSID\\" + fakes::NarrowText(pszClsid);
    // StringFromCLSID allocates the text and leaves it to the caller. It may be freed only now
    // that key holds its own copy.
    CoTaskMemFree(pszClsid);
    // A settings store already registered on this machine would answer the calls below and spoil
    // the premise, so the test is skipped then.
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, regKey.Receive()) == ERROR_SUCCESS) {
        regKey.Reset();
        GTEST_SKIP() << "a settings store is registered in this prefix";
    }

    DetectionSettings settings = Garbage();
    EXPECT_FALSE(ReadDetectionSettings(&settings));
    ExpectSettings(kDefaults, settings);
    EXPECT_FALSE(EnableAutoClean());
    EXPECT_EQ(0, state.nCreated);
}

// EnableAutoClean on the values a store may hold.
struct AutoCleanCase
{
    const char *pszName;
    std::vector<StoredValue> values;
    // Whether a value is written back. The save is expected in every row, with or without a write.
    bool bSetExpected;
    LONG nStoredAfter; // the VT_I4 value afterwards, when one is there
};

// The bit is added by OR: 3 | 8 is 11, and 0x80000001 | 8 is 0x80000009, with the sign bit kept. A
// value that already has the bit is written again unchanged. A missing or unusable value is not
// replaced.
const AutoCleanCase kAutoCleanCases[] = {
    {"ThreeBecomesEleven", {{StoredValue::I4, "HMO:AutoClean", 3}}, true, 11},
    {"BitAlreadySet", {{StoredValue::I4, "HMO:AutoClean", 8}}, true, 8},
    {"HighBitsKept",
     {{StoredValue::I4, "HMO:AutoClean", static_cast<LONG>(0x80000001)}},
     true,
     static_cast<LONG>(0x80000009)},
    {"Missing", {}, false, 0},
    {"Text", {{StoredValue::Text, "HMO:AutoClean", 3}}, false, 0},
    {"BadStatus", {{StoredValue::BadStatus, "HMO:AutoClean", 3}}, false, 3},
    {"FailedRead", {{StoredValue::FailedRead, "HMO:AutoClean", 3}}, false, 3},
};

class AutoCleanTest : public SettingsTest, public ::testing::WithParamInterface<AutoCleanCase>
{
};

TEST_P(AutoCleanTest, SetsBitAndSaves)
{
    const AutoCleanCase &c = GetParam();
    for (const StoredValue &value : c.values)
        Store(m_state, value);

    // Succeeds even where no value could be used, because the result depends on the save and not
    // on the bit.
    EXPECT_TRUE(EnableAutoClean());
    EXPECT_EQ(std::vector<std::string>{"HMO:AutoClean"}, m_state.getKeys);
    EXPECT_EQ(1, m_state.nSaveCalls);
    if (c.bSetExpected) {
        ASSERT_EQ(1u, m_state.setCalls.size());
        EXPECT_EQ("HMO:AutoClean", m_state.setCalls[0].key);
        EXPECT_EQ(VT_I4, m_state.setCalls[0].vt);
        EXPECT_EQ(c.nStoredAfter, m_state.setCalls[0].lVal);
    } else {
        EXPECT_TRUE(m_state.setCalls.empty());
    }
    // Looks into the state directly rather than through the store, so a bad status or failed read
    // set for the key does not hide the value: it must still be 3 there.
    LONG v = 0;
    // The empty check has to come first, as the Missing row has no element 0. A text does not
    // count as an integer, so GetInt has to fail for it too.
    if (c.values.empty() || c.values[0].kind == StoredValue::Text)
        EXPECT_FALSE(m_state.GetInt("HMO:AutoClean", &v)) << "no value may be created";
    else
        EXPECT_TRUE(m_state.GetInt("HMO:AutoClean", &v) && v == c.nStoredAfter);
}

INSTANTIATE_TEST_SUITE_P(Values, AutoCleanTest, ::testing::ValuesIn(kAutoCleanCases),
                         [](const ::testing::TestParamInfo<AutoCleanCase> &info) {
                             return std::string(info.param.pszName);
                         });

struct SaveFailureCase
{
    const char *pszName;
    HRESULT hrSave;
    // A save reports in two ways, by its HRESULT and by this status, and both must be good.
    LONG nSaveStatus;
    int nExpected;
};

// S_FALSE is not negative and so counts as success. S_OK with status 1 is a failure all the same.
const SaveFailureCase kSaveCases[] = {
    {"Succeeds", S_OK, 0, 1},
    {"PositiveHresultSucceeds", S_FALSE, 0, 1},
    {"FailingHresult", E_FAIL, 0, 0},
    {"NonZeroStatus", S_OK, 1, 0},
};

class AutoCleanSaveTest : public SettingsTest, public ::testing::WithParamInterface<SaveFailureCase>
{
};

TEST_P(AutoCleanSaveTest, ResultFollowsTheSave)
{
    m_state.SetInt("HMO:AutoClean", 3);
    m_state.hrSave = GetParam().hrSave;
    m_state.nSaveStatus = GetParam().nSaveStatus;
    // Compared as a number, so success has to be exactly 1.
    EXPECT_EQ(GetParam().nExpected, EnableAutoClean());
    // A failed save is not tried again.
    EXPECT_EQ(1, m_state.nSaveCalls);
}

INSTANTIATE_TEST_SUITE_P(Saves, AutoCleanSaveTest, ::testing::ValuesIn(kSaveCases),
                         [](const ::testing::TestParamInfo<SaveFailureCase> &info) {
                             return std::string(info.param.pszName);
                         });

// Follows the bit through a full round: 3 lacks bit 8 and reads as 0, EnableAutoClean stores 11,
// and the next read gives 1. The three calls make three store objects, so the value has to travel
// through the store.
TEST_F(SettingsTest, AutoCleanTakesEffectOnTheNextRead)
{
    m_state.SetInt("HMO:AutoClean", 3);
    DetectionSettings before;
    ASSERT_TRUE(ReadDetectionSettings(&before));
    EXPECT_EQ(0, before.bAutoClean);
    ASSERT_TRUE(EnableAutoClean());
    DetectionSettings after;
    ASSERT_TRUE(ReadDetectionSettings(&after));
    EXPECT_EQ(1, after.bAutoClean);
    EXPECT_EQ(3, m_state.nCreated) << "each operation creates its own store object";
}

// A store that faults: both operations end with the fault as an exception
// of ours, thrown once the store object is released (TearDown counts them).
struct StoreFaultCase
{
    const char *pszName;
    SettingsStoreState::Fault at;
    const char *pszKey; // GetValue only
    // Lets the release fault too, after the fault chosen by at. The expected outcome stays the
    // same: one exception with the same code, and no object left.
    bool bReleaseFaults;
    bool bRead; // ReadDetectionSettings, else EnableAutoClean
};

// The read rows fault at creation, at the host names, and at the first, a middle and the last key.
// The others cover the get, set and save of EnableAutoClean.
const StoreFaultCase kStoreFaultCases[] = {
    {"ReadCreation", SettingsStoreState::Fault::Create, "", false, true},
    {"ReadSetHostNames", SettingsStoreState::Fault::SetHostNames, "", false, true},
    {"ReadEnable", SettingsStoreState::Fault::GetValue, "RG:ENABLE", false, true},
    {"ReadMaxRecipients", SettingsStoreState::Fault::GetValue, "RG:MAXRCPT", false, true},
    {"ReadThenRelease", SettingsStoreState::Fault::GetValue, "RG:PATTERN", true, true},
    {"AutoCleanGet", SettingsStoreState::Fault::GetValue, "HMO:AutoClean", false, false},
    {"AutoCleanSet", SettingsStoreState::Fault::SetValue, "", false, false},
    {"AutoCleanSave", SettingsStoreState::Fault::Save, "", false, false},
    {"AutoCleanSaveThenRelease", SettingsStoreState::Fault::Save, "", true, false},
};

class StoreFaultTest : public SettingsTest, public ::testing::WithParamInterface<StoreFaultCase>
{
};

TEST_P(StoreFaultTest, ThrowsComponentFaultAfterReleasingTheStore)
{
    const StoreFaultCase &c = GetParam();
    // A usable value is needed for the write: without one EnableAutoClean skips it, and the
    // AutoCleanSet row would never reach its fault.
    m_state.SetInt("HMO:AutoClean", 0);
    m_state.faultAt = c.at;
    m_state.faultKey = c.pszKey;
    m_state.bFaultInRelease = c.bReleaseFaults;
    DWORD dwCode = 0;
    try {
        DetectionSettings settings;
        if (c.bRead)
            ReadDetectionSettings(&settings);
        else
            EnableAutoClean();
        // Reached only when nothing was thrown. dwCode is then still 0, so the code check below
        // fails as well.
        ADD_FAILURE() << "no fault came out";
    } catch (const ravelgate::ComponentFault &fault) {
        dwCode = fault.Code();
    }
    EXPECT_EQ(dwCode, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
    // Checked right after the catch, so the release must have happened while the exception was on
    // its way out, not later.
    EXPECT_EQ(m_state.nLive, 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, StoreFaultTest, ::testing::ValuesIn(kStoreFaultCases),
                         [](const ::testing::TestParamInfo<StoreFaultCase> &info) {
                             return std::string(info.param.pszName);
                         });

} // namespace
