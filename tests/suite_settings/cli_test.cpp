// The settings store's values through "ravelctl raw", run as its own process.
#include "suite_settings/settings_server_fixture.h"

#include <algorithm>

#include "common/child_process.h"
#include "support/com_ptr.h"
#include "support/unique_resource.h"

using ravelgate::ComPtr;
using ravelgate::ScopedBstr;
using ravelgate::ScopedVariant;

namespace {

// One finished run. Only out has its carriage returns removed; err is kept raw, so comparisons
// against it go through Chomp first.
struct CliResult
{
    DWORD dwExitCode;
    std::string out;
    std::string err;
};

// std::remove only moves the kept characters forward and erase cuts off the leftover tail. Every
// CR goes, not just those before an LF.
std::string WithoutCarriageReturns(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// Runs "ravelctl.exe raw" from the test's folder with the given arguments.
CliResult RunCli(const std::string &arguments)
{
    // The exit code starts at ~0u, so a process that never started cannot pass for one that
    // returned 0, 1 or 2.
    CliResult result = {~0u, "", ""};
    const ChildResult run = RunCommand("ravelctl.exe raw " + arguments, 30000);
    if (!run.bStarted) {
        // ADD_FAILURE, because the ASSERT macros return void and cannot be used in a function that
        // returns a value.
        ADD_FAILURE() << "CreateProcess " << GetLastError();
        return result;
    }
    result.dwExitCode = run.dwExitCode;
    // Text-mode output ends its lines with CR LF.
    result.out = WithoutCarriageReturns(run.out);
    result.err = run.err;
    return result;
}

std::string Chomp(std::string text)
{
    // The emptiness test comes first: back() on an empty string is undefined, and text made only
    // of line ends shrinks to nothing here.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

TEST_F(SettingsServerTest, CliSetIsSeenByTheStore)
{
    CliResult set = RunCli("set RG:MAXRCPT 0x10032");
    EXPECT_EQ(0u, set.dwExitCode) << set.err;
    DWORD dwValue = 0;
    ASSERT_TRUE(ReadDword("RG:MAXRCPT", &dwValue));
    EXPECT_EQ(0x10032u, dwValue);

    ComPtr<SettingsStore> store;
    store.Attach(CreateStore());
    ASSERT_TRUE(store);
    ScopedBstr key(SysAllocString(L"RG:MAXRCPT"));
    ScopedVariant value;
    // -1 is no success status, so the 0 expected below must have been written by GetValue.
    LONG nStatus = -1;
    ASSERT_EQ(S_OK, store->GetValue(key.Get(), value.Get(), &nStatus));
    EXPECT_EQ(0, nStatus);
    EXPECT_EQ(0x10032, V_I4(value.Get()));
}

TEST_F(SettingsServerTest, CliReadsWhatTheStoreSaved)
{
    ComPtr<SettingsStore> store;
    store.Attach(CreateStore());
    ASSERT_TRUE(store);
    ScopedBstr key(SysAllocString(L"HMO:AutoClean"));
    ScopedVariant value;
    V_VT(value.Get()) = VT_I4;
    V_I4(value.Get()) = -5;
    LONG nStatus = -1;
    ASSERT_EQ(S_OK, store->SetValue(key.Get(), value.Get(), &nStatus));
    // The command line tool runs in another process, so it is asked only after Save has succeeded.
    ASSERT_EQ(S_OK, store->Save(&nStatus));

    CliResult get = RunCli("get HMO:AutoClean");
    EXPECT_EQ(0u, get.dwExitCode) << get.err;
    // The number comes back signed: -5, not 4294967291, which is the same 32 bits read as
    // unsigned.
    EXPECT_EQ("-5", Chomp(get.out));
}

TEST_F(SettingsServerTest, CliListUnsetAndErrors)
{
    ASSERT_EQ(0u, RunCli("set RG:ENABLE 1").dwExitCode);
    ASSERT_EQ(0u, RunCli("set RG:PATTERN -1").dwExitCode);
    // A leading zero does not mean octal: 010 is stored as ten, which the list below shows as 10
    // and not 8.
    ASSERT_EQ(0u, RunCli("set RG:MINTIMELIMIT 010").dwExitCode);
    WriteText("Owner", "Ann");

    CliResult list = RunCli("list");
    EXPECT_EQ(0u, list.dwExitCode) << list.err;
    // The line end in the searched text pins the end of the value, so RG:ENABLE=10 would not
    // match. It works because RunCli has removed the CRs.
    EXPECT_NE(std::string::npos, list.out.find("RG:ENABLE=1\n")) << list.out;
    EXPECT_NE(std::string::npos, list.out.find("RG:PATTERN=-1\n")) << list.out;
    EXPECT_NE(std::string::npos, list.out.find("Owner=Ann\n")) << list.out;
    EXPECT_NE(std::string::npos, list.out.find("RG:MINTIMELIMIT=10\n")) << list.out;

    // This also prepares the first two error cases below, which need RG:ENABLE to be absent.
    EXPECT_EQ(0u, RunCli("unset RG:ENABLE").dwExitCode);
    EXPECT_FALSE(HasValue("RG:ENABLE"));

    // Exit code 1 means the named value is absent, 2 that the arguments were not accepted.
    // 0x100000000 is 2^32, one more than 32 bits can hold.
    struct ErrorCase
    {
        const char *pszArguments;
        DWORD dwExitCode;
        const char *pszMessage;
    } cases[] = {
        {"get RG:ENABLE", 1, "ravelctl: no value named RG:ENABLE"},
        {"unset RG:ENABLE", 1, "ravelctl: no value named RG:ENABLE"},
        {"set RG:ENABLE twelve", 2, "ravelctl: not a 32-bit number: twelve"},
        {"set RG:ENABLE 0x100000000", 2, "ravelctl: not a 32-bit number: 0x100000000"},
        {"", 2, "usage: ravelctl raw set KEY INT | get KEY | unset KEY | list [--json]"},
        {"get", 2, "usage: ravelctl raw set KEY INT | get KEY | unset KEY | list [--json]"},
        {"remove RG:ENABLE", 2, "usage: ravelctl raw set KEY INT | get KEY | unset KEY | list [--json]"},
    };
    for (const ErrorCase &c : cases) {
        CliResult result = RunCli(c.pszArguments);
        EXPECT_EQ(c.dwExitCode, result.dwExitCode) << c.pszArguments;
        EXPECT_EQ(c.pszMessage, Chomp(result.err)) << c.pszArguments;
        EXPECT_EQ("", result.out) << c.pszArguments;
    }
}

} // namespace
