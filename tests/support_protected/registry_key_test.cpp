// The key owner on its own: its status through open, create and close, and
// the calls refused while it holds no key.
#include <gtest/gtest.h>

#include "registry_test_key.h"
#include "support/protected_registry.h"
#include "support/registry_key.h"
#include "support/unique_resource.h"

using namespace ravelgate;

namespace {

class RegistryKeyTest : public ::testing::Test
{
protected:
    // Constructing this clears its path but makes no key, so each test starts with the key absent;
    // the failed open below relies on that. Keys created under its path are removed with it.
    RegistryTestKey m_scratch{HKEY_CURRENT_USER, "RegistryKey"};
};

// Query and set in both forms on a key whose status is dwStatus.
void ExpectCallsReturn(RegistryKey &key, DWORD dwStatus)
{
    // Both forms must answer with the key's status and leave the type, size and data places alone.
    // Were the key usable, the write would really store Value, which is why the first test also
    // looks for it afterwards.
    for (DWORD dwFlags : {DWORD(0), kRegistryFlagProtected}) {
        SCOPED_TRACE(dwFlags);
        DWORD dwType = 0xBEEF;
        BYTE data[4] = {9, 9, 9, 9};
        DWORD cbData = sizeof(data);
        EXPECT_EQ(key.QueryValue("Value", &dwType, data, &cbData, dwFlags), dwStatus);
        EXPECT_EQ(dwType, 0xBEEFu);
        EXPECT_EQ(cbData, 4u);
        EXPECT_EQ(data[0], 9);
        const BYTE value[4] = {1, 0, 0, 0};
        EXPECT_EQ(key.SetValue("Value", REG_DWORD, value, sizeof(value), dwFlags), dwStatus);
    }
}

TEST_F(RegistryKeyTest, HoldsNoKeyAfterConstructionAndClose)
{
    RegistryKey key;
    EXPECT_EQ(key.Status(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(key.Key(), nullptr);
    ExpectCallsReturn(key, ERROR_INVALID_HANDLE);

    // A key is really held here so that Close has something to give up; afterwards the object must
    // look as it did when new.
    ASSERT_EQ(key.Create(m_scratch.Root(), m_scratch.Path(), KEY_ALL_ACCESS), 0u);
    EXPECT_EQ(key.Status(), 0u);
    EXPECT_NE(key.Key(), nullptr);
    key.Close();
    EXPECT_EQ(key.Status(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(key.Key(), nullptr);
    ExpectCallsReturn(key, ERROR_INVALID_HANDLE);
    // The key itself still exists after Close, so a write that slipped through would be found
    // here.
    EXPECT_FALSE(m_scratch.ValueExists("Value"));
}

TEST_F(RegistryKeyTest, FailedOpenKeepsItsErrorAsStatus)
{
    RegistryKey key;
    EXPECT_EQ(key.Open(m_scratch.Root(), m_scratch.Path(), KEY_READ), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(key.Status(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(key.Key(), nullptr);
    // The calls return the error of the open, not ERROR_INVALID_HANDLE, so the cause is still
    // known when a later call fails.
    ExpectCallsReturn(key, ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(m_scratch.Exists());
}

TEST_F(RegistryKeyTest, CreateMakesTheKeyAndOpensItWhenPresent)
{
    const std::string first = m_scratch.SubPath("First");
    const std::string second = m_scratch.SubPath("Second");
    const BYTE value[4] = {7, 0, 0, 0};
    {
        RegistryKey key;
        ASSERT_EQ(key.Create(m_scratch.Root(), first.c_str(), KEY_ALL_ACCESS), 0u);
        ASSERT_EQ(key.SetValue("Value", REG_DWORD, value, sizeof(value), 0), 0u);
        // A second create replaces the held key: the next value lands there.
        ASSERT_EQ(key.Create(m_scratch.Root(), second.c_str(), KEY_ALL_ACCESS), 0u);
        ASSERT_EQ(key.SetValue("Other", REG_DWORD, value, sizeof(value), 0), 0u);
        // Creating an existing key opens it with its values.
        ASSERT_EQ(key.Create(m_scratch.Root(), first.c_str(), KEY_ALL_ACCESS), 0u);
        DWORD dwType = 0;
        BYTE data[4] = {};
        DWORD cbData = sizeof(data);
        EXPECT_EQ(key.QueryValue("Value", &dwType, data, &cbData, 0), 0u);
        EXPECT_EQ(data[0], 7);
        // This value went to Second, so not finding it here shows that the third create switched
        // back to First.
        EXPECT_EQ(key.QueryValue("Other", &dwType, data, &cbData, 0), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    }
    // The object above is gone by now, and the check uses the registry calls directly, so it does
    // not rest on the class under test: Second must hold Other and not Value.
    ravelgate::ScopedRegistryKey opened;
    ASSERT_EQ(RegOpenKeyExA(m_scratch.Root(), second.c_str(), 0, KEY_READ, opened.Receive()), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(opened.Get(), "Other", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(opened.Get(), "Value", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryKeyTest, FailedCreateKeepsItsErrorAsStatus)
{
    // A lasting key cannot be made below a volatile one.
    ravelgate::ScopedRegistryKey parent;
    // The volatile parent makes the later create fail for a reason the test controls, whatever
    // access rights it runs with.
    ASSERT_EQ(RegCreateKeyExA(m_scratch.Root(), m_scratch.Path(), 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, parent.Receive(), nullptr),
              ERROR_SUCCESS);
    const std::string child = m_scratch.SubPath("Lasting");
    const std::string held = m_scratch.SubPath("Held");
    RegistryKey key;
    // Held has to be volatile too, or it could not be made below this parent.
    ASSERT_EQ(RegCreateKeyExA(m_scratch.Root(), held.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                              parent.Receive(), nullptr),
              ERROR_SUCCESS);
    // The object must own a key before the failing create, or the loss of it could not be seen.
    ASSERT_EQ(key.Open(m_scratch.Root(), held.c_str(), KEY_ALL_ACCESS), 0u);

    // The held key is given up even though the create then fails.
    EXPECT_EQ(key.Create(m_scratch.Root(), child.c_str(), KEY_ALL_ACCESS),
              static_cast<DWORD>(ERROR_CHILD_MUST_BE_VOLATILE));
    EXPECT_EQ(key.Status(), static_cast<DWORD>(ERROR_CHILD_MUST_BE_VOLATILE));
    EXPECT_EQ(key.Key(), nullptr);
    ExpectCallsReturn(key, ERROR_CHILD_MUST_BE_VOLATILE);
    ravelgate::ScopedRegistryKey probe;
    EXPECT_EQ(RegOpenKeyExA(m_scratch.Root(), child.c_str(), 0, KEY_READ, probe.Receive()), ERROR_FILE_NOT_FOUND);
    // The open failed as wanted, so there is no handle for the owner to close.
    probe.Detach();
}

} // namespace
