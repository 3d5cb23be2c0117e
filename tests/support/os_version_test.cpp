// The once-per-process version test, on this system and on the versions
// Wine emulates for one executable.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/child_process.h"
#include "support/os_version.h"
#include "support/unique_resource.h"

using namespace ravelgate;

namespace {

// Names both the registry key and the program to start. Wine picks the AppDefaults entry by
// executable name, so the two must agree.
constexpr const char *ChildName = "named_object_child.exe";

// Makes Wine report another Windows version to the child, for as long as
// the object lives.
class EmulatedVersion
{
public:
    explicit EmulatedVersion(const char *pszVersion)
    {
        // With an empty version the key is never opened: Set() stays false and the destructor has
        // nothing to delete.
        if (!*pszVersion)
            return;
        const std::string path = std::string("Software\\Wine\\AppDefaults\\") + ChildName;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, m_key.Receive(),
                            nullptr) != ERROR_SUCCESS)
            return;
        // The size of a REG_SZ value includes the terminating zero, hence the + 1.
        m_bSet = RegSetValueExA(m_key.Get(), "Version", 0, REG_SZ, reinterpret_cast<const BYTE *>(pszVersion),
                                static_cast<DWORD>(std::strlen(pszVersion) + 1)) == ERROR_SUCCESS;
    }
    ~EmulatedVersion()
    {
        // Removes the value only; the key itself stays. m_key is still open here because members
        // are destroyed after the destructor's body.
        if (m_key)
            RegDeleteValueA(m_key.Get(), "Version");
    }
    bool Set() const { return m_bSet; }

private:
    ravelgate::ScopedRegistryKey m_key;
    bool m_bSet = false;
};

std::string UniqueName(const char *pszStem)
{
    return std::string(pszStem) + "_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount());
}

struct VersionCase
{
    const char *pszVersion; // "" = Wine's default
    const char *pszReported;
    int bNt4OrLater; // -1: as this process, which runs on the prefix's own version
};

// The cases show that neither number decides alone. win98 reports major version 4 but platform 1,
// and nt351 reports platform 2 but major version 3; both give 0. In "version 1 1 4 10" the first 1
// is the success flag, followed by platform, major and minor.
const VersionCase versionCases[] = {
    {"win98", "version 1 1 4 10", 0},
    {"nt351", "version 1 2 3 51", 0},
    {"nt40", "version 1 2 4 0", 1},
    {"", nullptr, -1},
};

// What GetVersionExA says about this process, asked directly.
int ThisProcessIsNt4OrLater()
{
    OSVERSIONINFOA info = {};
    // GetVersionExA fails unless the structure states its own size.
    info.dwOSVersionInfoSize = sizeof(info);
    // A -1 matches neither answer the child can give, so a failed query here fails the test
    // instead of passing unnoticed.
    if (!GetVersionExA(&info))
        return -1;
    return info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion >= 4 ? 1 : 0;
}

int ExpectedNt4OrLater(const VersionCase &c)
{
    return c.bNt4OrLater >= 0 ? c.bNt4OrLater : ThisProcessIsNt4OrLater();
}

} // namespace

TEST(OsVersion, MatchesTheSystemAndIsQueriedOnce)
{
    OSVERSIONINFOA direct = {};
    direct.dwOSVersionInfoSize = sizeof(direct);
    ASSERT_TRUE(GetVersionExA(&direct));

    DWORD dwPlatform = 0, dwMajor = 0, dwMinor = 0, dwBuild = 0;
    EXPECT_NE(0, QueryOsVersion(&dwPlatform, &dwMajor, &dwMinor, &dwBuild));
    EXPECT_EQ(direct.dwPlatformId, dwPlatform);
    EXPECT_EQ(direct.dwMajorVersion, dwMajor);
    EXPECT_EQ(direct.dwMinorVersion, dwMinor);
    EXPECT_EQ(direct.dwBuildNumber, dwBuild);
    // Each output pointer may be null; the call still reports success.
    EXPECT_NE(0, QueryOsVersion(nullptr, nullptr, nullptr, nullptr));

    const int bExpected = direct.dwPlatformId == VER_PLATFORM_WIN32_NT && direct.dwMajorVersion >= 4 ? 1 : 0;
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(bExpected, IsNt4OrLater());
    // The thousand calls above share one counted query, and the two direct QueryOsVersion calls
    // must not add to the count.
    EXPECT_EQ(1, OsVersionQueryCount());
}

TEST(OsVersion, EmulatedVersionsDecideTheAccessList)
{
    for (const VersionCase &c : versionCases) {
        // The registry value has to be in place before the child starts, and it goes away at the
        // end of each round so that it cannot leak into the next case.
        EmulatedVersion version(c.pszVersion);
        ASSERT_TRUE(version.Set() || !*c.pszVersion) << c.pszVersion;
        // A fresh name per case: no other process may hold the object.
        std::string output;
        ASSERT_EQ(0, RunChild(SiblingPath(ChildName), "mutex " + UniqueName("rg_version"), &output)) << c.pszVersion;
        const std::vector<std::string> lines = SplitLines(output);
        // The child's "mutex" verb prints the version, the nt4 answer and the access list, in that
        // order.
        ASSERT_EQ(3u, lines.size()) << output;
        if (c.pszReported) {
            EXPECT_EQ(c.pszReported, lines[0]) << c.pszVersion;
        }
        const int bNt4OrLater = ExpectedNt4OrLater(c);
        EXPECT_EQ("nt4 " + std::to_string(bNt4OrLater), lines[1]) << c.pszVersion;
        // Older systems create with default attributes: no list of ours.
        EXPECT_EQ(bNt4OrLater ? "dacl 2: deny 000c0000 world; allow 10000000 world;" : "dacl none", lines[2])
            << c.pszVersion;
    }
}

TEST(OsVersion, ThreadsRacingForTheFirstCallAllGetTheAnswer)
{
    for (const VersionCase &c : versionCases) {
        EmulatedVersion version(c.pszVersion);
        std::string output;
        ASSERT_EQ(0, RunChild(SiblingPath(ChildName), "race", &output)) << c.pszVersion;
        const std::vector<std::string> lines = SplitLines(output);
        // The child prints its version lines after these two, so this asks for at least two lines,
        // not exactly two.
        ASSERT_LE(2u, lines.size()) << output;
        const std::string bit = std::to_string(ExpectedNt4OrLater(c));
        std::string expected = "answers";
        // The 8 must equal the number of threads the child starts. For nt40 the expected line is
        // "answers 1 1 1 1 1 1 1 1".
        for (int t = 0; t < 8; ++t)
            expected += " " + bit;
        EXPECT_EQ(expected, lines[0]) << c.pszVersion;
        // The child prints this count after the eight racing calls and a thousand more, so neither
        // the race nor the repetition may cause a second query.
        EXPECT_EQ("queries 1", lines[1]) << c.pszVersion;
    }
}
