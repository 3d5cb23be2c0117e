// Group Policy over the user's settings: the store answers with the
// machine's or the user's policy value, refuses to change such a value, and
// the module (in this process and in ravelhost.exe) judges by it;
// ravelctl shows where each value comes from and refuses to set it.
#include "suite_settings/settings_server_fixture.h"

#include "common/child_process.h"
#include "detection/detection_settings.h"
#include "support/com_ptr.h"
#include "support/text_routines.h"
#include "support/unique_resource.h"

#include <cstdio>
#include <string>

using namespace ravelgate;

namespace {

const char kPolicyKey[] = "Software\\Policies\\Ravelgate";
const char *const kPolicyNames[] = {"RG:ENABLE", "HMO:AutoClean", "RG:PATTERN", "RG:MINTIMELIMIT", "RG:MAXRCPT"};

constexpr DWORD kUnset = 0xFFFFFFFF; // no value at that level

enum class Level
{
    Neither,
    Machine,
    User,
    Both
};

const char *LevelName(Level level)
{
    switch (level) {
    case Level::Machine:
        return "machine";
    case Level::User:
        return "user";
    case Level::Both:
        return "both";
    case Level::Neither:
        break;
    }
    return "neither";
}

void PutPolicy(HKEY hRoot, const char *pszName, DWORD dwValue)
{
    ravelgate::ScopedRegistryKey key;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExA(hRoot, kPolicyKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.Receive(), nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key.Get(), pszName, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&dwValue),
                                            sizeof(dwValue)));
}

// Only the five values: the key's sub-keys (Proxy, Events) are not this test's.
void RemovePolicies()
{
    for (HKEY hRoot : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        ravelgate::ScopedRegistryKey key;
        if (RegOpenKeyExA(hRoot, kPolicyKey, 0, KEY_SET_VALUE, key.Receive()) != ERROR_SUCCESS)
            continue;
        for (const char *pszName : kPolicyNames)
            RegDeleteValueA(key.Get(), pszName);
    }
}

class PolicyTest : public SettingsServerTest
{
protected:
    void SetUp() override
    {
        RemovePolicies();
        SettingsServerTest::SetUp();
    }
    void TearDown() override
    {
        RemovePolicies();
        DeleteFileA(m_mailPath.c_str());
        SettingsServerTest::TearDown();
    }

    // The user's own value and the policies of one case.
    static void Arrange(const char *pszName, DWORD dwStored, Level level, DWORD dwMachine, DWORD dwUser)
    {
        RemovePolicies();
        WriteDword(pszName, dwStored);
        if (level == Level::Machine || level == Level::Both)
            PutPolicy(HKEY_LOCAL_MACHINE, pszName, dwMachine);
        if (level == Level::User || level == Level::Both)
            PutPolicy(HKEY_CURRENT_USER, pszName, dwUser);
    }

    // An e-mail from one sender to nRecipients others, in the temporary folder.
    std::string WriteMail(int nRecipients)
    {
        char szFolder[MAX_PATH] = {};
        GetTempPathA(MAX_PATH, szFolder);
        m_mailPath = std::string(szFolder) + "policy-recipients.eml";
        std::string text = "From: lena.vogt@example.org\r\nTo: ";
        for (int i = 0; i < nRecipients; ++i)
            text += std::string(i ? ", " : "") + "friend" + std::to_string(i) + "@example.net";
        text += "\r\nSubject: Quarterly figures\r\nDate: Sat, 16 Mar 2024 10:03:51 +0000\r\n\r\nSee attached.\r\n";
        FILE *pFile = std::fopen(m_mailPath.c_str(), "wb");
        EXPECT_NE(nullptr, pFile);
        if (pFile) {
            std::fwrite(text.data(), 1, text.size(), pFile);
            std::fclose(pFile);
        }
        return m_mailPath;
    }

    static std::string HostVerdict(const std::string &mail)
    {
        const ChildResult run = RunCommand("\"" + BinFolder() + "ravelhost.exe\" --query-only \"" + mail + "\"");
        EXPECT_TRUE(run.bStarted);
        EXPECT_FALSE(run.bTimedOut);
        return run.out;
    }

    std::string m_mailPath;
};

// Each setting fixed by the machine, by the user's policy, by both (the
// machine wins) and by neither (the user's own holds). The stored value
// differs from both policies', so a case passes only by reading the right one.
struct SourceCase
{
    const char *pszName;
    DWORD dwStored;
    DWORD dwMachine;
    DWORD dwUser;
};

const SourceCase kSourceCases[] = {
    {"RG:ENABLE", 1, 0, 2},
    {"HMO:AutoClean", 0, 8, 0x18},
    {"RG:PATTERN", 1, 0, 3},
    {"RG:MINTIMELIMIT", 0x00010302, 0x00010A05, 0x00000A05},
    {"RG:MAXRCPT", 0x0001000A, 0x00010032, 0x00000014},
};

DWORD Expected(const SourceCase &c, Level level)
{
    if (level == Level::Machine || level == Level::Both)
        return c.dwMachine;
    return level == Level::User ? c.dwUser : c.dwStored;
}

DetectionSettings Decoded(const char *pszName, DWORD dwValue)
{
    DetectionSettings settings = DefaultDetectionSettings();
    DecodeSettingValue(pszName, static_cast<LONG>(dwValue), &settings);
    return settings;
}

TEST_F(PolicyTest, StoreAndModuleAnswerWithThePolicyThatHolds)
{
    ComPtr<SettingsStore> store;
    store.Attach(CreateStore());
    ASSERT_TRUE(store);
    for (const SourceCase &c : kSourceCases) {
        for (Level level : {Level::Neither, Level::Machine, Level::User, Level::Both}) {
            SCOPED_TRACE(std::string(c.pszName) + ", " + LevelName(level));
            Arrange(c.pszName, c.dwStored, level, c.dwMachine, c.dwUser);
            const DWORD dwExpected = Expected(c, level);

            ScopedBstr key(AnsiToBstr(c.pszName));
            ScopedVariant value;
            LONG nStatus = -1;
            ASSERT_EQ(S_OK, store->GetValue(key.Get(), value.Get(), &nStatus));
            EXPECT_EQ(0, nStatus);
            ASSERT_EQ(VT_I4, V_VT(value.Get()));
            EXPECT_EQ(static_cast<LONG>(dwExpected), V_I4(value.Get()));

            // The module's own reader, unchanged, through the registered store.
            DetectionSettings settings = {};
            ASSERT_TRUE(ReadDetectionSettings(&settings));
            const DetectionSettings expected = Decoded(c.pszName, dwExpected);
            EXPECT_EQ(0, memcmp(&expected, &settings, sizeof(settings)));
        }
    }
}

// The verdict itself, by ravelhost.exe over an e-mail to twelve: the
// recipient test fires at the product's limit of 10, not at a policy's
// limit of 50, nor with the feature off.
TEST_F(PolicyTest, RavelhostJudgesByThePolicy)
{
    const std::string mail = WriteMail(12);
    struct
    {
        const char *pszName;
        DWORD dwStored;
        Level level;
        DWORD dwMachine;
        DWORD dwUser;
        bool bReported;
    } cases[] = {
        {"RG:MAXRCPT", 0x0001000A, Level::Neither, 0, 0, true},
        {"RG:MAXRCPT", 0x0001000A, Level::Machine, 0x00010032, 0, false},
        {"RG:MAXRCPT", 0x0001000A, Level::User, 0, 0x00010032, false},
        {"RG:MAXRCPT", 0x0001000A, Level::Both, 0x0001000A, 0x00010032, true},
        {"RG:ENABLE", 0, Level::Neither, 0, 0, false},
        {"RG:ENABLE", 1, Level::Machine, 0, 1, false},
        {"RG:ENABLE", 0, Level::User, 0, 1, true},
        {"RG:ENABLE", 0, Level::Both, 1, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.pszName) + ", " + LevelName(c.level));
        Arrange(c.pszName, c.dwStored, c.level, c.dwMachine, c.dwUser);
        const std::string out = HostVerdict(mail);
        const char *pszVerdict = c.bReported ? ": reported (3) |" : ": allow (1) |";
        EXPECT_NE(std::string::npos, out.find(pszVerdict)) << out;
    }
}

// A store object kept by its host keeps the policy keys it found: a value
// changed through a kept key, a key made after the first read, a key
// deleted under the object and one made again each answer the next read.
TEST_F(PolicyTest, AKeptStoreReadsThePolicyKeyThereNow)
{
    ComPtr<SettingsStore> store;
    store.Attach(CreateStore());
    ASSERT_TRUE(store);
    WriteDword("RG:MAXRCPT", 0x0001000A);
    ScopedBstr key(SysAllocString(L"RG:MAXRCPT"));
    const auto read = [&]() {
        ScopedVariant value;
        LONG nStatus = -1;
        EXPECT_EQ(S_OK, store->GetValue(key.Get(), value.Get(), &nStatus));
        EXPECT_EQ(0, nStatus);
        return V_VT(value.Get()) == VT_I4 ? static_cast<DWORD>(V_I4(value.Get())) : kUnset;
    };
    const LONG lDeleted = RegDeleteKeyA(HKEY_CURRENT_USER, kPolicyKey);
    ASSERT_TRUE(lDeleted == ERROR_SUCCESS || lDeleted == ERROR_FILE_NOT_FOUND) << lDeleted;
    EXPECT_EQ(0x0001000Au, read()) << "no user policy key";

    PutPolicy(HKEY_CURRENT_USER, "RG:MAXRCPT", 0x00010032);
    EXPECT_EQ(0x00010032u, read()) << "the key made after the first read";
    PutPolicy(HKEY_CURRENT_USER, "RG:MAXRCPT", 0x00010014);
    EXPECT_EQ(0x00010014u, read()) << "a value changed under the kept key";

    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_CURRENT_USER, kPolicyKey));
    EXPECT_EQ(0x0001000Au, read()) << "the key deleted under the object";
    PutPolicy(HKEY_CURRENT_USER, "RG:MAXRCPT", 0x00010020);
    EXPECT_EQ(0x00010020u, read()) << "the key made again";
}

TEST_F(PolicyTest, StoreRefusesToChangeAPolicyValue)
{
    WriteDword("RG:MAXRCPT", 0x0001000A);
    PutPolicy(HKEY_CURRENT_USER, "RG:MAXRCPT", 0x00010032);
    ComPtr<SettingsStore> store;
    store.Attach(CreateStore());
    ASSERT_TRUE(store);
    ScopedBstr key(SysAllocString(L"RG:MAXRCPT"));
    ScopedVariant value;
    V_VT(value.Get()) = VT_I4;
    V_I4(value.Get()) = 0x00010002;
    LONG nStatus = -1;
    EXPECT_EQ(E_ACCESSDENIED, store->SetValue(key.Get(), value.Get(), &nStatus));
    EXPECT_EQ(5, nStatus); // set by policy
    EXPECT_EQ(S_OK, store->Save(&nStatus));
    DWORD dwStored = 0;
    ASSERT_TRUE(ReadDword("RG:MAXRCPT", &dwStored));
    EXPECT_EQ(0x0001000Au, dwStored);

    // Staged before the policy came: not written, and the policy answers.
    RemovePolicies();
    ASSERT_EQ(S_OK, store->SetValue(key.Get(), value.Get(), &nStatus));
    PutPolicy(HKEY_LOCAL_MACHINE, "RG:MAXRCPT", 0x00010032);
    ScopedVariant read;
    ASSERT_EQ(S_OK, store->GetValue(key.Get(), read.Get(), &nStatus));
    EXPECT_EQ(0x00010032, V_I4(read.Get()));
    EXPECT_EQ(E_ACCESSDENIED, store->Save(&nStatus));
    EXPECT_EQ(5, nStatus);
    ASSERT_TRUE(ReadDword("RG:MAXRCPT", &dwStored));
    EXPECT_EQ(0x0001000Au, dwStored);
}

// What ravelctl printed, its errors after its output.
std::string RunCtl(const std::string &arguments, DWORD *pdwExit)
{
    const ChildResult run = RunCommand("\"" + BinFolder() + "ravelctl.exe\" " + arguments, 30000);
    EXPECT_TRUE(run.bStarted);
    *pdwExit = run.dwExitCode;
    return run.out + run.err;
}

TEST_F(PolicyTest, RavelctlShowsThePolicyAndRefusesToSetIt)
{
    WriteDword("RG:MAXRCPT", 0x0001000A);
    WriteDword("RG:PATTERN", 1);
    PutPolicy(HKEY_LOCAL_MACHINE, "RG:MAXRCPT", 0x00010032);
    PutPolicy(HKEY_CURRENT_USER, "RG:PATTERN", 0);
    DWORD dwExit = ~0u;

    const std::string json = RunCtl("settings --json", &dwExit);
    EXPECT_EQ(0u, dwExit) << json;
    EXPECT_NE(std::string::npos, json.find("\"key\":\"RG:MAXRCPT\",\"stored\":65586,\"default\":false,"
                                           "\"set_by_policy\":true,\"policy\":\"machine policy\""))
        << json;
    EXPECT_NE(std::string::npos, json.find("\"key\":\"RG:PATTERN\",\"stored\":0,\"default\":false,"
                                           "\"set_by_policy\":true,\"policy\":\"user policy\""))
        << json;
    EXPECT_NE(std::string::npos, json.find("\"key\":\"RG:ENABLE\",\"stored\":null,\"default\":true,"
                                           "\"set_by_policy\":false,\"policy\":null"))
        << json;

    const std::string text = RunCtl("settings", &dwExit);
    EXPECT_NE(std::string::npos, text.find("[set by machine policy]")) << text;
    EXPECT_NE(std::string::npos, text.find("[set by user policy]")) << text;

    const char *const refused[] = {"set max-recipients 5", "set pattern on", "raw set RG:MAXRCPT 3",
                                   "raw unset RG:PATTERN"};
    for (const char *pszCommand : refused) {
        SCOPED_TRACE(pszCommand);
        const std::string out = RunCtl(pszCommand, &dwExit);
        EXPECT_EQ(1u, dwExit) << out;
        EXPECT_NE(std::string::npos, out.find("set by")) << out;
    }
    DWORD dwValue = 0;
    ASSERT_TRUE(ReadDword("RG:MAXRCPT", &dwValue));
    EXPECT_EQ(0x0001000Au, dwValue);
    ASSERT_TRUE(ReadDword("RG:PATTERN", &dwValue));
    EXPECT_EQ(1u, dwValue);

    // A value no policy fixes is the user's to set.
    EXPECT_EQ(std::string::npos, RunCtl("set rate 5/10s", &dwExit).find("policy"));
    EXPECT_EQ(0u, dwExit);
}

} // namespace
