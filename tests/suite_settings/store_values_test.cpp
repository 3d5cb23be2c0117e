/*
 * Checks how a settings store object reads, stages and saves values, against the real registry.
 * SetValue keeps a value inside the object it was called on, Save moves it to the settings key,
 * and GetValue hands it out as a VARIANT. Every test starts with two store objects, so that one
 * can stage while the other shows what a separate client sees. The fixture's direct registry calls
 * plant and check values without the store, so matching mistakes in its reading and writing cannot
 * cancel out. Calls answer by HRESULT and by a status number, which are checked separately.
 */
#include "suite_settings/settings_server_fixture.h"

#include "support/com_ptr.h"
#include "support/unique_resource.h"

#include <vector>

using ravelgate::ComPtr;
using ravelgate::ScopedBstr;
using ravelgate::ScopedVariant;

namespace {

// Status numbers come back through the last argument, 0 meaning success. They do not follow the
// HRESULT: GetValue returns S_OK for a missing key or an unsupported registry type, and only the
// status tells, while SetValue fails outright on an unsupported type.
const LONG kMissing = 1;
const LONG kUnsupportedType = 3;
const LONG kBadKey = 4;

class StoreValuesTest : public SettingsServerTest
{
protected:
    void SetUp() override
    {
        SettingsServerTest::SetUp();
        // A failed ASSERT in the base SetUp leaves only that function, so without this check the
        // objects would be created on a half-prepared fixture.
        if (HasFatalFailure())
            return;
        m_first.Attach(CreateStore());
        m_second.Attach(CreateStore());
        ASSERT_TRUE(m_first && m_second);
    }
    // The objects go before the base class undoes its set-up. Left to the member destructors, they
    // would be released only after the base TearDown had run.
    void TearDown() override
    {
        m_first.Reset();
        m_second.Reset();
        SettingsServerTest::TearDown();
    }

    // Separate instances with separate staged values; what passes from one to the other has gone
    // through the registry.
    ComPtr<SettingsStore> m_first;
    ComPtr<SettingsStore> m_second;
};

TEST_F(StoreValuesTest, NumberStagesUntilSaveAndPersists)
{
    ScopedBstr key(SysAllocString(L"RG:MAXRCPT"));
    ScopedVariant value;
    V_VT(value.Get()) = VT_I4;
    V_I4(value.Get()) = 0x00010032;
    // Starts at a number that is no expected status, so a 0 afterwards proves that the call wrote
    // it.
    LONG nStatus = -1;
    ASSERT_EQ(S_OK, m_first->SetValue(key.Get(), value.Get(), &nStatus));
    EXPECT_EQ(0, nStatus);

    // The setting object sees its own staged value; the other does not yet.
    ScopedVariant own;
    ASSERT_EQ(S_OK, m_first->GetValue(key.Get(), own.Get(), &nStatus));
    EXPECT_EQ(0, nStatus);
    EXPECT_EQ(VT_I4, V_VT(own.Get()));
    // Until Save the second object must report the key as missing, and the direct check below
    // confirms that the registry itself is still untouched.
    ScopedVariant before;
    ASSERT_EQ(S_OK, m_second->GetValue(key.Get(), before.Get(), &nStatus));
    EXPECT_EQ(kMissing, nStatus);
    EXPECT_EQ(VT_EMPTY, V_VT(before.Get()));
    EXPECT_FALSE(HasValue("RG:MAXRCPT"));

    ASSERT_EQ(S_OK, m_first->Save(&nStatus));
    EXPECT_EQ(0, nStatus);
    DWORD dwStored = 0;
    ASSERT_TRUE(ReadDword("RG:MAXRCPT", &dwStored));
    EXPECT_EQ(0x00010032u, dwStored);

    ScopedVariant after;
    // Save has just left 0 here; without the reset a GetValue that never wrote the status would
    // pass.
    nStatus = -1;
    ASSERT_EQ(S_OK, m_second->GetValue(key.Get(), after.Get(), &nStatus));
    EXPECT_EQ(0, nStatus);
    ASSERT_EQ(VT_I4, V_VT(after.Get()));
    EXPECT_EQ(0x00010032, V_I4(after.Get()));
}

TEST_F(StoreValuesTest, TextRoundTripsAsBstr)
{
    ScopedBstr key(SysAllocString(L"Owner"));
    ScopedVariant value;
    V_VT(value.Get()) = VT_BSTR;
    V_BSTR(value.Get()) = SysAllocString(L"Ann Example");
    LONG nStatus = -1;
    ASSERT_EQ(S_OK, m_first->SetValue(key.Get(), value.Get(), &nStatus));
    ASSERT_EQ(S_OK, m_first->Save(&nStatus));

    // Read through the second object, since the first could answer from its own staged copy.
    ScopedVariant read;
    ASSERT_EQ(S_OK, m_second->GetValue(key.Get(), read.Get(), &nStatus));
    EXPECT_EQ(0, nStatus);
    ASSERT_EQ(VT_BSTR, V_VT(read.Get()));
    EXPECT_STREQ(L"Ann Example", V_BSTR(read.Get()));
}

TEST_F(StoreValuesTest, KeysMatchWithoutCase)
{
    WriteDword("RG:ENABLE", 7);
    // The value was written as "RG:ENABLE" and nothing is staged, so this covers the lookup in the
    // registry, not one among staged values.
    ScopedBstr key(SysAllocString(L"rg:enable"));
    ScopedVariant read;
    LONG nStatus = -1;
    ASSERT_EQ(S_OK, m_first->GetValue(key.Get(), read.Get(), &nStatus));
    EXPECT_EQ(0, nStatus);
    EXPECT_EQ(7, V_I4(read.Get()));
}

TEST_F(StoreValuesTest, MissingKeyEmptiesTheVariant)
{
    ScopedBstr key(SysAllocString(L"RG:NOTHING"));
    ScopedVariant read;
    // The variant goes in holding a number, so finding VT_EMPTY afterwards shows that GetValue
    // cleared it; a caller reusing a variant must not take the old 99 for the setting.
    V_VT(read.Get()) = VT_I4;
    V_I4(read.Get()) = 99;
    LONG nStatus = 0;
    ASSERT_EQ(S_OK, m_first->GetValue(key.Get(), read.Get(), &nStatus));
    EXPECT_EQ(kMissing, nStatus);
    EXPECT_EQ(VT_EMPTY, V_VT(read.Get()));
}

TEST_F(StoreValuesTest, UnsupportedRegistryTypeIsNotSupplied)
{
    // Written by hand because the fixture's helpers write only numbers and text.
    ravelgate::ScopedRegistryKey regKey;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                             regKey.Receive(), nullptr));
    const BYTE data[] = {1, 2, 3};
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(regKey.Get(), "Blob", 0, REG_BINARY, data, sizeof(data)));
    regKey.Reset();

    ScopedBstr key(SysAllocString(L"Blob"));
    ScopedVariant read;
    LONG nStatus = 0;
    ASSERT_EQ(S_OK, m_first->GetValue(key.Get(), read.Get(), &nStatus));
    EXPECT_EQ(kUnsupportedType, nStatus);
    EXPECT_EQ(VT_EMPTY, V_VT(read.Get()));
}

// What the registry holds is what GetValue hands out, with its type.
TEST_F(StoreValuesTest, RegistryValuesReachGetValueWithTheirType)
{
    WriteDword("Zero", 0);
    WriteDword("AllBits", 0xFFFFFFFFu);
    WriteDword("RG:MAXRCPT", 0x00010032);
    WriteText("Owner", "Ann Example");
    WriteText("Blank", "");

    struct Case
    {
        const wchar_t *pszKey;
        LONG nStatus;
        VARTYPE vt;
        // VT_I4 is signed while REG_DWORD is not: the bits are kept, so 0xFFFFFFFF comes out as
        // -1.
        LONG lValue;            // for VT_I4
        const wchar_t *pszText; // for VT_BSTR
    } cases[] = {
        {L"Zero", 0, VT_I4, 0, nullptr},
        {L"AllBits", 0, VT_I4, -1, nullptr},
        {L"RG:MAXRCPT", 0, VT_I4, 0x00010032, nullptr},
        {L"Owner", 0, VT_BSTR, 0, L"Ann Example"},
        {L"Blank", 0, VT_BSTR, 0, L""},
        {L"RG:ENABLE", kMissing, VT_EMPTY, 0, nullptr},
    };
    for (const Case &c : cases) {
        ScopedBstr key(SysAllocString(c.pszKey));
        ScopedVariant read;
        LONG nStatus = -1;
        ASSERT_EQ(S_OK, m_first->GetValue(key.Get(), read.Get(), &nStatus)) << c.pszKey;
        EXPECT_EQ(c.nStatus, nStatus) << c.pszKey;
        ASSERT_EQ(c.vt, V_VT(read.Get())) << c.pszKey;
        if (c.vt == VT_I4) {
            EXPECT_EQ(c.lValue, V_I4(read.Get())) << c.pszKey;
        } else if (c.vt == VT_BSTR) {
            EXPECT_STREQ(c.pszText, V_BSTR(read.Get())) << c.pszKey;
        }
    }
}

// One store object read again and again, as a host that keeps it: every
// read gives what the registry holds then, also after the settings key was
// deleted under it and made again.
TEST_F(StoreValuesTest, AKeptObjectReadsWhatTheRegistryHoldsNow)
{
    ScopedBstr key(SysAllocString(L"RG:MAXRCPT"));
    // Gives -1 when there is no number, which works because the values written below are all
    // positive. The variant is new and the status reset on each call, so nothing carries over from
    // the read before.
    const auto read = [&](LONG *pnStatus) {
        ScopedVariant value;
        *pnStatus = -1;
        EXPECT_EQ(S_OK, m_first->GetValue(key.Get(), value.Get(), pnStatus));
        return V_VT(value.Get()) == VT_I4 ? V_I4(value.Get()) : -1;
    };
    LONG nStatus = -1;
    WriteDword("RG:MAXRCPT", 0x00010032);
    EXPECT_EQ(0x00010032, read(&nStatus));

    WriteDword("RG:MAXRCPT", 0x00010005);
    EXPECT_EQ(0x00010005, read(&nStatus)) << "a value changed after the first read";

    // A handle the object kept open would now refer to a deleted key. The read must report the
    // value as missing, and the one after the key is made again must find the new key.
    DeleteSettingsKey();
    EXPECT_EQ(-1, read(&nStatus));
    EXPECT_EQ(kMissing, nStatus) << "the key deleted under the object";

    WriteDword("RG:MAXRCPT", 0x00010007);
    EXPECT_EQ(0x00010007, read(&nStatus)) << "the key made again";
    EXPECT_EQ(0, nStatus);
}

// Save writes each value with the registry type of its VARIANT type, also
// over a value of the other type.
TEST_F(StoreValuesTest, SaveWritesTheTypeOfTheValue)
{
    // Two of the keys start with the opposite type, so Save has to replace the type along with the
    // data; "RG:MINTIMELIMIT" starts with no value.
    WriteText("RG:PATTERN", "on");
    WriteDword("Owner", 3);

    struct Case
    {
        const wchar_t *pszKey;
        VARTYPE vt;
        LONG lValue;
        const wchar_t *pszText;
        DWORD dwType;
        // The exact bytes in the registry. A number is little-endian, so -2, or 0xFFFFFFFE, is FE
        // FF FF FF. Text is UTF-16 with its terminator, so "Bea" takes (3 + 1) * 2 = 8 bytes.
        std::vector<BYTE> data;
    } cases[] = {
        {L"RG:PATTERN", VT_I4, 0, nullptr, REG_DWORD, {0, 0, 0, 0}},
        {L"RG:MINTIMELIMIT", VT_I4, -2, nullptr, REG_DWORD, {0xFE, 0xFF, 0xFF, 0xFF}},
        {L"Owner", VT_BSTR, 0, L"Bea", REG_SZ, {'B', 0, 'e', 0, 'a', 0, 0, 0}},
    };
    LONG nStatus = -1;
    for (const Case &c : cases) {
        ScopedBstr key(SysAllocString(c.pszKey));
        ScopedVariant value;
        V_VT(value.Get()) = c.vt;
        if (c.vt == VT_I4)
            V_I4(value.Get()) = c.lValue;
        else
            V_BSTR(value.Get()) = SysAllocString(c.pszText);
        ASSERT_EQ(S_OK, m_first->SetValue(key.Get(), value.Get(), &nStatus)) << c.pszKey;
    }
    // All three values are staged by now, so a single Save has to write every one of them.
    ASSERT_EQ(S_OK, m_first->Save(&nStatus));
    EXPECT_EQ(0, nStatus);

    ravelgate::ScopedRegistryKey regKey;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_QUERY_VALUE, regKey.Receive()));
    for (const Case &c : cases) {
        DWORD dwType = 0;
        std::vector<BYTE> data(64);
        DWORD cb = static_cast<DWORD>(data.size());
        // The wide call matters: the ANSI one would convert the text, and the bytes would no
        // longer match the table.
        EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(regKey.Get(), c.pszKey, nullptr, &dwType, data.data(), &cb))
            << c.pszKey;
        // Cut to the size the registry reported, so the comparison below checks the length as well
        // as the content.
        data.resize(cb);
        EXPECT_EQ(c.dwType, dwType) << c.pszKey;
        EXPECT_EQ(c.data, data) << c.pszKey;
    }
}

// A value set but never saved is gone with the object that staged it.
TEST_F(StoreValuesTest, UnsavedValueDiesWithItsObject)
{
    WriteDword("RG:ENABLE", 1);
    ScopedBstr key(SysAllocString(L"RG:ENABLE"));
    ScopedVariant value;
    V_VT(value.Get()) = VT_I4;
    V_I4(value.Get()) = 0;
    LONG nStatus = -1;
    ASSERT_EQ(S_OK, m_first->SetValue(key.Get(), value.Get(), &nStatus));
    // Released without Save, which must discard the staged 0 and leave the stored 1.
    m_first.Reset();

    DWORD dwStored = 0;
    ASSERT_TRUE(ReadDword("RG:ENABLE", &dwStored));
    EXPECT_EQ(1u, dwStored);
    // Saving another object commits nothing of the first one's.
    ASSERT_EQ(S_OK, m_second->Save(&nStatus));
    ASSERT_TRUE(ReadDword("RG:ENABLE", &dwStored));
    EXPECT_EQ(1u, dwStored);
    ScopedVariant read;
    ASSERT_EQ(S_OK, m_second->GetValue(key.Get(), read.Get(), &nStatus));
    EXPECT_EQ(0, nStatus);
    EXPECT_EQ(1, V_I4(read.Get()));
}

// Arguments the store refuses.
TEST_F(StoreValuesTest, RefusesBadArguments)
{
    ScopedBstr key(SysAllocString(L"RG:PATTERN"));
    ScopedBstr empty(SysAllocString(L""));
    ScopedVariant number;
    V_VT(number.Get()) = VT_I4;
    V_I4(number.Get()) = 1;
    // A floating-point number is neither of the two types the tests here store, VT_I4 and VT_BSTR.
    ScopedVariant real;
    V_VT(real.Get()) = VT_R8;
    V_R8(real.Get()) = 1.5;
    LONG nStatus = 0;

    EXPECT_EQ(DISP_E_TYPEMISMATCH, m_first->SetValue(key.Get(), real.Get(), &nStatus));
    EXPECT_EQ(kUnsupportedType, nStatus);
    EXPECT_EQ(E_INVALIDARG, m_first->SetValue(empty.Get(), number.Get(), &nStatus));
    EXPECT_EQ(kBadKey, nStatus);
    EXPECT_EQ(E_INVALIDARG, m_first->SetValue(nullptr, number.Get(), &nStatus));
    EXPECT_EQ(E_POINTER, m_first->SetValue(key.Get(), nullptr, &nStatus));
    // Key and value are both good here, so only the missing status pointer can be the reason for
    // the refusal.
    EXPECT_EQ(E_POINTER, m_first->SetValue(key.Get(), number.Get(), nullptr));
    EXPECT_EQ(E_POINTER, m_first->GetValue(key.Get(), nullptr, &nStatus));
    EXPECT_EQ(E_POINTER, m_first->Save(nullptr));

    // Nothing refused was staged.
    ASSERT_EQ(S_OK, m_first->Save(&nStatus));
    EXPECT_EQ(0, nStatus);
    // The call without a status pointer carried a valid value for this very key, so it would show
    // up here if it had been staged before the pointer was checked.
    EXPECT_FALSE(HasValue("RG:PATTERN"));
}

} // namespace
