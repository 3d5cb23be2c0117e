// Policy values: the machine's policy wins over the user's, a value of the
// wrong type or too long at one level leaves the next level to answer, and
// nothing set reads as no policy.
#include "support/policy_values.h"

#include <gtest/gtest.h>

#include <string>

using namespace ravelgate;

namespace {

const wchar_t kTestArea[] = L"PolicyValuesTest";

std::wstring AreaPath()
{
    return std::wstring(kPolicyKeyPath) + L"\\" + kTestArea;
}

// Writes (or, with dwType REG_NONE, leaves out) one value of the test area
// under one root.
void Put(HKEY hRoot, LPCWSTR pszName, DWORD dwType, const void *pData, DWORD cbData)
{
    if (dwType == REG_NONE)
        return;
    HKEY hKey = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(hRoot, AreaPath().c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &hKey, nullptr));
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(hKey, pszName, 0, dwType, static_cast<const BYTE *>(pData), cbData));
    RegCloseKey(hKey);
}

class PolicyValues : public ::testing::Test
{
protected:
    void SetUp() override { RemoveArea(); }
    void TearDown() override { RemoveArea(); }
    // The area holds values only, so deleting its key removes them all.
    static void RemoveArea()
    {
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, AreaPath().c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, AreaPath().c_str());
    }
};

struct DwordCase
{
    const char *pszName;
    DWORD dwMachineType; // REG_NONE: not set at that level
    DWORD dwMachine;
    DWORD dwUserType;
    DWORD dwUser;
    PolicySource expectedSource;
    DWORD dwExpected; // the value read; the untouched marker when None
};

constexpr DWORD kUntouched = 0xA5A5A5A5;

const DwordCase kDwordCases[] = {
    {"neither", REG_NONE, 0, REG_NONE, 0, PolicySource::None, kUntouched},
    {"machine only", REG_DWORD, 7, REG_NONE, 0, PolicySource::Machine, 7},
    {"user only", REG_NONE, 0, REG_DWORD, 9, PolicySource::User, 9},
    {"both: machine wins", REG_DWORD, 0, REG_DWORD, 1, PolicySource::Machine, 0},
    {"machine of the wrong type: user answers", REG_SZ, 0, REG_DWORD, 3, PolicySource::User, 3},
    {"wrong type at both", REG_BINARY, 0, REG_SZ, 0, PolicySource::None, kUntouched},
};

TEST_F(PolicyValues, DwordLevelsInOrder)
{
    for (const DwordCase &c : kDwordCases) {
        SCOPED_TRACE(c.pszName);
        RemoveArea();
        const wchar_t szText[] = L"7";
        const void *pMachine = c.dwMachineType == REG_DWORD ? static_cast<const void *>(&c.dwMachine) : szText;
        const void *pUser = c.dwUserType == REG_DWORD ? static_cast<const void *>(&c.dwUser) : szText;
        Put(HKEY_LOCAL_MACHINE, L"Value", c.dwMachineType, pMachine,
            c.dwMachineType == REG_DWORD ? sizeof(DWORD) : sizeof(szText));
        Put(HKEY_CURRENT_USER, L"Value", c.dwUserType, pUser,
            c.dwUserType == REG_DWORD ? sizeof(DWORD) : sizeof(szText));
        DWORD dwRead = kUntouched;
        EXPECT_EQ(c.expectedSource, ReadPolicyDword(kTestArea, L"Value", &dwRead));
        EXPECT_EQ(c.dwExpected, dwRead);
    }
}

TEST_F(PolicyValues, TextReadWholeOrNotAtThatLevel)
{
    const std::wstring longText(40, L'x');
    Put(HKEY_LOCAL_MACHINE, L"Host", REG_SZ, longText.c_str(), DWORD((longText.size() + 1) * sizeof(wchar_t)));
    const wchar_t szUser[] = L"mail.example.org";
    Put(HKEY_CURRENT_USER, L"Host", REG_SZ, szUser, sizeof(szUser));

    wchar_t szSmall[20];
    EXPECT_EQ(PolicySource::User, ReadPolicyText(kTestArea, L"Host", szSmall, 20)) << "a machine text too long for "
                                                                                      "the buffer is not cut";
    EXPECT_STREQ(szUser, szSmall);

    wchar_t szLarge[64];
    EXPECT_EQ(PolicySource::Machine, ReadPolicyText(kTestArea, L"Host", szLarge, 64));
    EXPECT_EQ(longText, szLarge);

    // A text stored without its null is ended all the same.
    RemoveArea();
    Put(HKEY_LOCAL_MACHINE, L"Host", REG_SZ, L"abc", 3 * sizeof(wchar_t));
    wchar_t szText[8];
    wmemset(szText, L'#', 8);
    EXPECT_EQ(PolicySource::Machine, ReadPolicyText(kTestArea, L"Host", szText, 8));
    EXPECT_STREQ(L"abc", szText);

    RemoveArea();
    EXPECT_EQ(PolicySource::None, ReadPolicyText(kTestArea, L"Host", szText, 8));
    EXPECT_STREQ(L"", szText);
}

} // namespace
