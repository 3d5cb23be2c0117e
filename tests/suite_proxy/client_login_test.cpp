// The proxy login: made once at random, the same on every later start,
// never kept in the clear, and matched only as a whole.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "suite/proxy/client_login.h"
#include "support/unique_resource.h"

namespace {

using ravelproxy::ClientLogin;

std::vector<BYTE> KeptValue()
{
    ravelgate::ScopedRegistryKey key;
    std::vector<BYTE> value(64 * 1024);
    DWORD cb = static_cast<DWORD>(value.size());
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Ravelgate\\Proxy", 0, KEY_QUERY_VALUE, key.Receive()) !=
            ERROR_SUCCESS ||
        RegQueryValueExA(key.Get(), "Client login", nullptr, nullptr, value.data(), &cb) != ERROR_SUCCESS)
        return {};
    value.resize(cb);
    return value;
}

TEST(ClientLogin, IsMadeOnceAndKeptEncrypted)
{
    RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Ravelgate\\Proxy");
    ClientLogin first, again;
    ravelbase::Failure failure;
    ASSERT_TRUE(ravelproxy::LoadOrCreateClientLogin(&first, &failure)) << failure.text;
    ASSERT_TRUE(ravelproxy::LoadOrCreateClientLogin(&again, &failure)) << failure.text;
    EXPECT_EQ(first.password, again.password) << "a second start made a new password";
    EXPECT_EQ(first.user, again.user);
    EXPECT_FALSE(first.user.empty());
    ASSERT_EQ(first.password.size(), 24u);
    EXPECT_EQ(first.password.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
              std::string::npos);

    const std::vector<BYTE> kept = KeptValue();
    ASSERT_FALSE(kept.empty());
    const std::string keptText(kept.begin(), kept.end());
    EXPECT_EQ(keptText.find(first.password), std::string::npos) << "the password is kept in the clear";

    // A value that can no longer be read gives a new login, not none.
    ravelgate::ScopedRegistryKey key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Ravelgate\\Proxy", 0, KEY_SET_VALUE, key.Receive()),
              ERROR_SUCCESS);
    const BYTE abSpoiled[] = {1, 2, 3, 4};
    ASSERT_EQ(RegSetValueExA(key.Get(), "Client login", 0, REG_BINARY, abSpoiled, sizeof(abSpoiled)), ERROR_SUCCESS);
    ClientLogin fresh;
    ASSERT_TRUE(ravelproxy::LoadOrCreateClientLogin(&fresh, &failure)) << failure.text;
    EXPECT_EQ(fresh.password.size(), 24u);
    EXPECT_NE(fresh.password, first.password);
    RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Ravelgate\\Proxy");
}

TEST(ClientLogin, MatchesOnlyTheWholeLogin)
{
    const ClientLogin login{"Lena", "abcdefghijklmnopqrstuvwx"};
    struct
    {
        const char *pszUser;
        const char *pszPassword;
        bool bMatches;
    } const kCases[] = {
        {"Lena", "abcdefghijklmnopqrstuvwx", true},
        {"lena", "abcdefghijklmnopqrstuvwx", true}, // Windows user names are not case-sensitive
        {"Lena", "abcdefghijklmnopqrstuvwX", false},
        {"Lena", "abcdefghijklmnopqrstuvw", false},
        {"Lena", "abcdefghijklmnopqrstuvwxy", false},
        {"Lena", "", false},
        {"Anna", "abcdefghijklmnopqrstuvwx", false},
        {"", "abcdefghijklmnopqrstuvwx", false},
    };
    for (const auto &c : kCases)
        EXPECT_EQ(ravelproxy::MatchesClientLogin(login, c.pszUser, c.pszPassword), c.bMatches)
            << c.pszUser << " / " << c.pszPassword;
    EXPECT_FALSE(ravelproxy::MatchesClientLogin(ClientLogin{"Lena", ""}, "Lena", ""))
        << "an empty login lets nobody in";
}

} // namespace
