// A script run by the system's own script host (cscript) creates the store
// by its ProgID and reads and changes settings through the type library.
#include "suite_settings/settings_server_fixture.h"

#include <string>
#include <vector>

#include "common/child_process.h"
#include "support/unique_resource.h"

namespace {

std::string ScriptHost()
{
    char szSystem[MAX_PATH] = {};
    GetSystemDirectoryA(szSystem, MAX_PATH);
    return std::string(szSystem) + "\\cscript.exe";
}

struct ScriptRun
{
    int nExitCode;
    std::vector<std::string> lines;
};

ScriptRun RunScript(const std::string &arguments)
{
    std::string output;
    const std::string args = "//nologo \"" + SiblingPath("settings_script.js") + "\" " + arguments;
    ScriptRun run;
    run.nExitCode = RunChild(ScriptHost(), args, &output);
    run.lines = SplitLines(output);
    return run;
}

std::string RunCliGet(const char *pszKey, int *pnExitCode)
{
    std::string output;
    *pnExitCode = RunChild(SiblingPath("ravelctl.exe"), std::string("raw get ") + pszKey, &output);
    std::vector<std::string> lines = SplitLines(output);
    return lines.empty() ? std::string() : lines[0];
}

TEST_F(SettingsServerTest, ScriptReadsAndChangesSettings)
{
    struct Case
    {
        const char *pszArguments;
        const char *pszRead;    // what the script prints for the value it reads
        const char *pszChanged; // what it prints for the value it set and saved
        const char *pszKey;     // the key it set
        DWORD dwType;           // as the registry keeps it
        DWORD dwValue;          // for REG_DWORD
        const char *pszCli;     // ravelctl raw get KEY
    } cases[] = {
        {"RG:MAXRCPT RG:PATTERN 0", "RG:MAXRCPT=65586 (number)", "RG:PATTERN=0 (number)", "RG:PATTERN", REG_DWORD, 0,
         "0"},
        {"RG:MAXRCPT HMO:AutoClean -9", "RG:MAXRCPT=65586 (number)", "HMO:AutoClean=-9 (number)", "HMO:AutoClean",
         REG_DWORD, 0xFFFFFFF7u, "-9"},
        {"Owner RG:ENABLE 1", "Owner=Ann Example (string)", "RG:ENABLE=1 (number)", "RG:ENABLE", REG_DWORD, 1, "1"},
        {"RG:NOTHING Owner Bea", "RG:NOTHING is not set", "Owner=Bea (string)", "Owner", REG_SZ, 0, "Bea"},
    };
    for (const Case &c : cases) {
        ClearSettings();
        WriteDword("RG:MAXRCPT", 0x10032);
        WriteText("Owner", "Ann Example");

        ScriptRun run = RunScript(c.pszArguments);
        EXPECT_EQ(0, run.nExitCode) << c.pszArguments;
        EXPECT_EQ((std::vector<std::string>{c.pszRead, c.pszChanged}), run.lines) << c.pszArguments;

        ravelgate::ScopedRegistryKey regKey;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_QUERY_VALUE, regKey.Receive()));
        DWORD dwType = 0;
        BYTE data[64] = {};
        DWORD cb = sizeof(data) - 1;
        LONG lError = RegQueryValueExA(regKey.Get(), c.pszKey, nullptr, &dwType, data, &cb);
        regKey.Reset();
        ASSERT_EQ(ERROR_SUCCESS, lError) << c.pszKey;
        EXPECT_EQ(c.dwType, dwType) << c.pszKey;
        if (c.dwType == REG_DWORD) {
            DWORD dwValue = 0;
            memcpy(&dwValue, data, sizeof(dwValue));
            EXPECT_EQ(c.dwValue, dwValue) << c.pszKey;
        }

        int nCliExit = -1;
        EXPECT_EQ(c.pszCli, RunCliGet(c.pszKey, &nCliExit)) << c.pszKey;
        EXPECT_EQ(0, nCliExit) << c.pszKey;
    }
}

// A refusal by the store reaches the script as an error with the store's
// HRESULT, and nothing is saved.
TEST_F(SettingsServerTest, ScriptSeesTheStoreRefuse)
{
    ScriptRun run = RunScript("RG:NOTHING \"\" 1");
    EXPECT_EQ(1, run.nExitCode);
    ASSERT_EQ(2u, run.lines.size());
    EXPECT_EQ("RG:NOTHING is not set", run.lines[0]);
    EXPECT_EQ(0u, run.lines[1].find("error 0x80070057")) << run.lines[1];
    EXPECT_EQ(0u, ValueCount()) << "the refused value was written";
}

} // namespace
