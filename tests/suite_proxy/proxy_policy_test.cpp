// The proxy's Group Policy values over what its command line and file gave:
// the machine's value wins over the user's, and a value the proxy cannot
// use stops it rather than leaving the user's setting in force.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "suite/proxy/proxy_policy.h"

namespace {

using ravelproxy::ApplyProxyPolicy;
using ravelproxy::ProxySettings;
using ravelproxy::UpstreamTls;

// Writes values into the policy key in the machine and user hives, runs ApplyProxyPolicy over
// settings that stand for the user's command line, and checks the settings, notices and failure
// text that come back. The fixture deletes the key from both hives before and after each test, so
// no test sees another's values. The registry is the real one: the tests need the right to write
// under HKEY_LOCAL_MACHINE.
const wchar_t kProxyPolicyKey[] = L"Software\\Policies\\Ravelgate\\Proxy";

void PutDword(HKEY hRoot, const wchar_t *pszName, DWORD dwValue)
{
    HKEY hKey = nullptr;
    // A failed ASSERT returns from this helper only; the calling test runs on without the value.
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(hRoot, kProxyPolicyKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &hKey, nullptr));
    // EXPECT rather than ASSERT, so that a failed write still reaches RegCloseKey.
    EXPECT_EQ(ERROR_SUCCESS,
              RegSetValueExW(hKey, pszName, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&dwValue), sizeof(dwValue)));
    RegCloseKey(hKey);
}

void PutText(HKEY hRoot, const wchar_t *pszName, const wchar_t *pszText)
{
    HKEY hKey = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(hRoot, kProxyPolicyKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &hKey, nullptr));
    // The size is in bytes and takes in the terminating null, so L"" is stored as 2 bytes: a value
    // that is present but empty.
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(hKey, pszName, 0, REG_SZ, reinterpret_cast<const BYTE *>(pszText),
                                            static_cast<DWORD>((lstrlenW(pszText) + 1) * sizeof(wchar_t))));
    RegCloseKey(hKey);
}

class ProxyPolicy : public ::testing::Test
{
protected:
    // Clears what a run that broke off before its TearDown may have left.
    void SetUp() override { RemovePolicy(); }
    void TearDown() override { RemovePolicy(); }
    // The Proxy key holds values only.
    static void RemovePolicy()
    {
        // The results are ignored because the key is often absent, and deleting it then just
        // returns an error.
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, kProxyPolicyKey);
        RegDeleteKeyW(HKEY_CURRENT_USER, kProxyPolicyKey);
    }

    // What the user's command line asked for: the opposite of every policy below.
    static ProxySettings UsersSettings()
    {
        ProxySettings settings;
        settings.upstream.host = "users.example.net";
        settings.upstream.nPort = 2587;
        settings.upstream.tls = UpstreamTls::Implicit;
        settings.auth.bRequired = false;
        settings.cbQuarantineLimit = 5ULL * 1024 * 1024;
        settings.bPassUnjudged = true;
        return settings;
    }
};

TEST_F(ProxyPolicy, NoPolicyLeavesTheUsersSettings)
{
    ProxySettings settings = UsersSettings();
    std::vector<std::string> notices;
    ravelbase::Failure failure;
    ASSERT_TRUE(ApplyProxyPolicy(&settings, &notices, &failure)) << failure.text;
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ("users.example.net", settings.upstream.host);
    EXPECT_EQ(2587, settings.upstream.nPort);
    EXPECT_FALSE(settings.auth.bRequired);
    EXPECT_TRUE(settings.bPassUnjudged);
}

TEST_F(ProxyPolicy, EveryValueOverTheUsersAndTheMachineOverTheUser)
{
    // Host and port differ between the hives, so the result shows which one was used.
    PutText(HKEY_CURRENT_USER, ravelproxy::kPolicyUpstreamHost, L"user.example.org");
    PutText(HKEY_LOCAL_MACHINE, ravelproxy::kPolicyUpstreamHost, L"smtp.example.org");
    PutDword(HKEY_CURRENT_USER, ravelproxy::kPolicyUpstreamPort, 25);
    PutDword(HKEY_LOCAL_MACHINE, ravelproxy::kPolicyUpstreamPort, 587);
    // Set for the user alone, as is the login below: a user's policy still counts where the
    // machine has none.
    PutDword(HKEY_CURRENT_USER, ravelproxy::kPolicyUpstreamImplicitTls, 0);
    PutDword(HKEY_CURRENT_USER, ravelproxy::kPolicyClientLoginRequired, 1);
    PutDword(HKEY_LOCAL_MACHINE, ravelproxy::kPolicyQuarantineLimitMb, 0);
    PutDword(HKEY_LOCAL_MACHINE, ravelproxy::kPolicyPassUnjudged, 0);

    ProxySettings settings = UsersSettings();
    std::vector<std::string> notices;
    ravelbase::Failure failure;
    ASSERT_TRUE(ApplyProxyPolicy(&settings, &notices, &failure)) << failure.text;
    EXPECT_EQ("smtp.example.org", settings.upstream.host);
    EXPECT_EQ(587, settings.upstream.nPort);
    EXPECT_EQ(UpstreamTls::StartTls, settings.upstream.tls);
    EXPECT_TRUE(settings.auth.bRequired);
    // A policy of 0 replaces the user's 5 MB and means no bound, as the notice below words it.
    EXPECT_EQ(0u, settings.cbQuarantineLimit);
    EXPECT_FALSE(settings.bPassUnjudged);
    // The whole vector is compared, so order and count matter: eight values were written but six
    // notices come back, as the user's overridden host and port get none.
    const std::vector<std::string> expected = {
        "upstream host smtp.example.org (machine policy)", "upstream port 587 (machine policy)",
        "upstream TLS by STARTTLS (user policy)",          "client login required (user policy)",
        "quarantine without bound (machine policy)",       "unjudged messages are told 451 (machine policy)"};
    EXPECT_EQ(expected, notices);
}

TEST_F(ProxyPolicy, AValueTheProxyCannotUseStopsIt)
{
    // The numbers sit just outside their ranges: 0 and 65536 around ports 1 to 65535, and 1048577
    // one past the limit of 1048576 MB.
    struct
    {
        const wchar_t *pszName;
        DWORD dwValue;          // for a number
        const wchar_t *pszText; // for a text; null for a number
        const char *pszSaid;
    } cases[] = {
        {ravelproxy::kPolicyUpstreamPort, 0, nullptr, "Proxy\\UpstreamPort is no port: 0"},
        {ravelproxy::kPolicyUpstreamPort, 65536, nullptr, "Proxy\\UpstreamPort is no port: 65536"},
        {ravelproxy::kPolicyUpstreamHost, 0, L"smtp.example.org:25", "Proxy\\UpstreamHost is no host name"},
        {ravelproxy::kPolicyUpstreamHost, 0, L"", "Proxy\\UpstreamHost is no host name"},
        {ravelproxy::kPolicyQuarantineLimitMb, 1048577, nullptr, "Proxy\\QuarantineLimitMB is past 1048576 MB"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pszSaid);
        // SetUp runs once for the whole loop; without this the bad port of the first cases would
        // still be there when the host is tried.
        RemovePolicy();
        // Tests for a null pointer, not for empty text, so the L"" case is written as a text.
        if (c.pszText)
            PutText(HKEY_LOCAL_MACHINE, c.pszName, c.pszText);
        else
            PutDword(HKEY_LOCAL_MACHINE, c.pszName, c.dwValue);
        ProxySettings settings = UsersSettings();
        std::vector<std::string> notices;
        ravelbase::Failure failure;
        EXPECT_FALSE(ApplyProxyPolicy(&settings, &notices, &failure));
        EXPECT_NE(std::string::npos, failure.text.find(c.pszSaid)) << failure.text;
        // The failure must also say which hive's policy held the value.
        EXPECT_NE(std::string::npos, failure.text.find("machine policy")) << failure.text;
    }
}

} // namespace
