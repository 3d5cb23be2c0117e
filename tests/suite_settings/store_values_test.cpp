#include "suite_settings/settings_server_fixture.h"

#include "support/com_ptr.h"

using ravelgate::ComPtr;
using ravelgate::ScopedBstr;
using ravelgate::ScopedVariant;

namespace {

const LONG kMissing = 1;
const LONG kUnsupportedType = 3;
const LONG kBadKey = 4;

class StoreValuesTest : public SettingsServerTest
{
protected:
    void SetUp() override
    {
        SettingsServerTest::SetUp();
        if (HasFatalFailure())
            return;
        m_first.Attach(CreateStore());
        m_second.Attach(CreateStore());
        ASSERT_TRUE(m_first && m_second);
    }
    void TearDown() override
    {
        m_first.Reset();
        m_second.Reset();
        SettingsServerTest::TearDown();
    }

    ComPtr<SettingsStore> m_first;
    ComPtr<SettingsStore> m_second;
};

TEST_F(StoreValuesTest, NumberStagesUntilSaveAndPersists)
{
    ScopedBstr key(SysAllocString(L"RG:MAXRCPT"));
    ScopedVariant value;
    V_VT(value.Get()) = VT_I4;
    V_I4(value.Get()) = 0x00010032;
    LONG nStatus = -1;
    ASSERT_EQ(S_OK, m_first->SetValue(key.Get(), value.Get(), &nStatus));
    EXPECT_EQ(0, nStatus);

    // The setting object sees its own staged value; the other does not yet.
    ScopedVariant own;
    ASSERT_EQ(S_OK, m_first->GetValue(key.Get(), own.Get(), &nStatus));
    EXPECT_EQ(0, nStatus);
    EXPECT_EQ(VT_I4, V_VT(own.Get()));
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

    ScopedVariant read;
    ASSERT_EQ(S_OK, m_second->GetValue(key.Get(), read.Get(), &nStatus));
    EXPECT_EQ(0, nStatus);
    ASSERT_EQ(VT_BSTR, V_VT(read.Get()));
    EXPECT_STREQ(L"Ann Example", V_BSTR(read.Get()));
}

TEST_F(StoreValuesTest, KeysMatchWithoutCase)
{
    WriteDword("RG:ENABLE", 7);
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
    V_VT(read.Get()) = VT_I4;
    V_I4(read.Get()) = 99;
    LONG nStatus = 0;
    ASSERT_EQ(S_OK, m_first->GetValue(key.Get(), read.Get(), &nStatus));
    EXPECT_EQ(kMissing, nStatus);
    EXPECT_EQ(VT_EMPTY, V_VT(read.Get()));
}

TEST_F(StoreValuesTest, UnsupportedRegistryTypeIsNotSupplied)
{
    HKEY hKey = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0,
                                             KEY_SET_VALUE, nullptr, &hKey, nullptr));
    const BYTE data[] = {1, 2, 3};
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(hKey, "Blob", 0, REG_BINARY, data, sizeof(data)));
    RegCloseKey(hKey);

    ScopedBstr key(SysAllocString(L"Blob"));
    ScopedVariant read;
    LONG nStatus = 0;
    ASSERT_EQ(S_OK, m_first->GetValue(key.Get(), read.Get(), &nStatus));
    EXPECT_EQ(kUnsupportedType, nStatus);
    EXPECT_EQ(VT_EMPTY, V_VT(read.Get()));
}

// Arguments the store refuses.
TEST_F(StoreValuesTest, RefusesBadArguments)
{
    ScopedBstr key(SysAllocString(L"RG:PATTERN"));
    ScopedBstr empty(SysAllocString(L""));
    ScopedVariant number;
    V_VT(number.Get()) = VT_I4;
    V_I4(number.Get()) = 1;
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
    EXPECT_EQ(E_POINTER, m_first->SetValue(key.Get(), number.Get(), nullptr));
    EXPECT_EQ(E_POINTER, m_first->GetValue(key.Get(), nullptr, &nStatus));
    EXPECT_EQ(E_POINTER, m_first->Save(nullptr));

    // Nothing refused was staged.
    ASSERT_EQ(S_OK, m_first->Save(&nStatus));
    EXPECT_EQ(0, nStatus);
    EXPECT_FALSE(HasValue("RG:PATTERN"));
}

} // namespace
