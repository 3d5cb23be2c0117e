// DllRegisterServer and DllUnregisterServer of the real UI library: the
// locator key names the library, so that the module finds its folder, and
// unregistering takes away only a key that still names it.
#include "common/child_process.h"
#include "ui_test_support.h"
#include "support/unique_resource.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

using namespace uitest;

// Lets Windows paths, whose case does not matter, be compared as strings.
std::string Lower(std::string s)
{
    // tolower is undefined for negative values, which a plain char above 127 may be, so each
    // character goes through unsigned char.
    for (char &ch : s)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// Any failure to open counts as absent, not only a missing key.
bool KeyExists(const std::string &key)
{
    ravelgate::ScopedRegistryKey regKey;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, regKey.Receive()) != ERROR_SUCCESS)
        return false;
    regKey.Reset();
    return true;
}

// SetUp loads the library, fetches both exports and clears the locator key, so each test calls the
// functions directly and starts with nothing registered.
class UiLibraryRegistrationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_hLibrary.Attach(LoadLibraryA(TessaranPath().c_str()));
        ASSERT_NE(m_hLibrary.Get(), nullptr) << TessaranPath();
        m_pfnRegister = reinterpret_cast<HRESULT(WINAPI *)()>(
            reinterpret_cast<void *>(GetProcAddress(m_hLibrary.Get(), "DllRegisterServer")));
        m_pfnUnregister = reinterpret_cast<HRESULT(WINAPI *)()>(
            reinterpret_cast<void *>(GetProcAddress(m_hLibrary.Get(), "DllUnregisterServer")));
        ASSERT_NE(m_pfnRegister, nullptr);
        ASSERT_NE(m_pfnUnregister, nullptr);
        char szPath[MAX_PATH] = {};
        // Asks the loader for the path instead of reusing TessaranPath, whose spelling may differ;
        // the register test compares this one exactly.
        GetModuleFileNameA(m_hLibrary.Get(), szPath, MAX_PATH);
        m_ownPath = szPath;
        // Comes last, so a failed load or a missing export leaves the registration untouched.
        LocatorKeySnapshot::RemoveAll();
    }
    void TearDown() override { m_hLibrary.Reset(); }

    // As a member it is built before SetUp runs and so holds the key as it was before RemoveAll.
    LocatorKeySnapshot m_saved; // the prefix's own registration comes back
    ravelgate::ScopedLibrary m_hLibrary;
    HRESULT(WINAPI *m_pfnRegister)() = nullptr;
    HRESULT(WINAPI *m_pfnUnregister)() = nullptr;
    std::string m_ownPath;
};

TEST_F(UiLibraryRegistrationTest, RegisterNamesThisLibraryWhoseFolderTheModuleUses)
{
    // Puts a foreign path in place first, so the test shows that registering overwrites and does
    // not merely fill an empty key.
    ASSERT_TRUE(LocatorKeySnapshot::WriteServer("C:\\Old\\Suite\\Locator.dll"));
    ASSERT_EQ(m_pfnRegister(), S_OK);
    std::string registered;
    ASSERT_TRUE(LocatorKeySnapshot::ReadServer(&registered));
    EXPECT_EQ(registered, m_ownPath) << "an older registration must be replaced";

    // The module keeps the folder and appends the library's name.
    const std::string folder = registered.substr(0, registered.find_last_of('\\'));
    EXPECT_EQ(Lower(folder + "\\" RAVELGATE_UI_LIBRARY_NAME), Lower(TessaranPath()));

    // The key still holds this library's path here, so unregistering must remove the server key
    // and then the class key, which has become empty.
    ASSERT_EQ(m_pfnUnregister(), S_OK);
    EXPECT_FALSE(KeyExists(LocatorKeySnapshot::ServerKey()));
    EXPECT_FALSE(KeyExists(LocatorKeySnapshot::ClassKey())) << "an empty class key left behind";
}

TEST_F(UiLibraryRegistrationTest, UnregisterTakesAwayOnlyAKeyThatStillNamesThisLibrary)
{
    // S_FALSE goes with a key left as it was, S_OK with this library's path taken away. The
    // namesake case shows that the whole path decides, not the file name; the last case shows that
    // a class key with another subkey stays.
    struct
    {
        const char *pszName;
        bool bWrite;
        std::string value;
        bool bSibling; // another subkey under the class key
        HRESULT hrExpected;
        bool bServerKeyLeft;
        bool bClassKeyLeft;
    } cases[] = {
        {"nothing registered", false, "", false, S_FALSE, false, false},
        {"another library", true, "C:\\Elsewhere\\Locator.dll", false, S_FALSE, true, true},
        {"a namesake in another folder", true, "C:\\Elsewhere\\" RAVELGATE_UI_LIBRARY_NAME, false, S_FALSE, true, true},
        {"this library in another case", true, "", false, S_OK, false, false},
        {"this library beside another key", true, "", true, S_OK, false, true},
    };
    for (auto &c : cases) {
        LocatorKeySnapshot::RemoveAll();
        if (c.bWrite) {
            // An empty value stands for this library's own path, written in lower case to show
            // that the comparison ignores case.
            ASSERT_TRUE(LocatorKeySnapshot::WriteServer(c.value.empty() ? Lower(m_ownPath) : c.value)) << c.pszName;
        }
        if (c.bSibling) {
            // The inner scope closes the handle before unregistering runs.
            ravelgate::ScopedRegistryKey regKey;
            ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, (LocatorKeySnapshot::ClassKey() + "\\TestExtra").c_str(), 0,
                                      nullptr, 0, KEY_SET_VALUE, nullptr, regKey.Receive(), nullptr),
                      ERROR_SUCCESS);
        }
        EXPECT_EQ(m_pfnUnregister(), c.hrExpected) << c.pszName;
        EXPECT_EQ(KeyExists(LocatorKeySnapshot::ServerKey()), c.bServerKeyLeft) << c.pszName;
        EXPECT_EQ(KeyExists(LocatorKeySnapshot::ClassKey()), c.bClassKeyLeft) << c.pszName;
        if (c.bSibling) {
            EXPECT_TRUE(KeyExists(LocatorKeySnapshot::ClassKey() + "\\TestExtra")) << c.pszName;
        }
        std::string left;
        // Where the server key is expected to stay, value is never empty, so it is exactly the
        // path that was written.
        if (c.bServerKeyLeft && LocatorKeySnapshot::ReadServer(&left)) {
            EXPECT_EQ(left, c.value) << c.pszName << ": another library's path was changed";
        }
    }
}

// Runs both exports the way an installer would, from another process that loads the library by
// itself.
TEST_F(UiLibraryRegistrationTest, Regsvr32RegistersAndUnregisters)
{
    char szSystem[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectoryA(szSystem, MAX_PATH), 0u);
    const std::string regsvr32 = std::string(szSystem) + "\\regsvr32.exe";
    std::string output;
    // /s keeps regsvr32 from opening a message box that would wait for a user. The quotes hold a
    // path with spaces together, and exit code 0 means success.
    ASSERT_EQ(RunChild(regsvr32, "/s \"" + m_ownPath + "\"", &output), 0) << output;
    std::string registered;
    ASSERT_TRUE(LocatorKeySnapshot::ReadServer(&registered));
    EXPECT_EQ(Lower(registered), Lower(m_ownPath));
    ASSERT_EQ(RunChild(regsvr32, "/u /s \"" + m_ownPath + "\"", &output), 0) << output;
    EXPECT_FALSE(KeyExists(LocatorKeySnapshot::ServerKey()));
}

} // namespace
