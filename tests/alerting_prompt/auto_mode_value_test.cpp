// The AutoMode value: which stored forms read as answered, and what
// SetAutoMode stores.
#include "alerting/auto_mode.h"
#include "fakes/auto_mode_state.h"
#include "support/unique_resource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ravelgate;

namespace {

using fakes::AutoModeState;

// How a case's bytes reach the store. Plain writes them as they are, while ProtectedThenTampered
// writes a protected record, alters one bit and puts the result back.
enum class Stored
{
    Absent,
    Protected,
    Plain,
    ProtectedThenTampered
};

// One row of the table. For the protected forms dwType is the caller's type that goes in with the
// payload; for Plain it is the type handed to SetPlain with the bytes.
struct StoredCase
{
    const char *pszName;
    Stored stored;
    DWORD dwType;
    std::vector<BYTE> bytes;
    bool bAnswered;
};

TEST(AutoModeValue, OnlyAProtectedOneReadsAsAnswered)
{
    // Only a protected payload whose value is exactly 1 counts as answered. Bytes {1, 1, 0, 0} are
    // little-endian 0x101, so that row would fail if the reader tested only the low byte or took
    // any nonzero value as a yes. The 8-byte row also holds the number 1 and is still refused,
    // because it is longer than a DWORD.
    const StoredCase cases[] = {
        {"absent", Stored::Absent, 0, {}, false},
        {"protected 1", Stored::Protected, REG_DWORD, {1, 0, 0, 0}, true},
        {"protected 0", Stored::Protected, REG_DWORD, {0, 0, 0, 0}, false},
        {"protected 2", Stored::Protected, REG_DWORD, {2, 0, 0, 0}, false},
        {"protected 0x101", Stored::Protected, REG_DWORD, {1, 1, 0, 0}, false},
        // A shorter payload fills the low bytes of the zeroed value.
        {"protected 1-byte payload 1", Stored::Protected, REG_DWORD, {1}, true},
        {"protected 2-byte payload 1", Stored::Protected, REG_BINARY, {1, 0}, true},
        // The stored caller type is not examined.
        {"protected REG_SZ payload 1", Stored::Protected, REG_SZ, {1, 0, 0, 0}, true},
        {"protected 8-byte payload", Stored::Protected, REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, false},
        {"plain REG_DWORD 1", Stored::Plain, REG_DWORD, {1, 0, 0, 0}, false},
        {"plain REG_BINARY 1", Stored::Plain, REG_BINARY, {1, 0, 0, 0}, false},
        {"protected 1 with a payload byte changed", Stored::ProtectedThenTampered, REG_DWORD, {1, 0, 0, 0}, false},
    };
    AutoModeState autoMode;
    // Stops the test before its first write unless the state object reports the earlier value as
    // saved.
    ASSERT_TRUE(autoMode.IsSaved());
    for (const StoredCase &c : cases) {
        // Clears what the previous row left behind; for the Absent row this is the whole setup.
        ASSERT_EQ(autoMode.SetAbsent(), 0u) << c.pszName;
        switch (c.stored) {
        case Stored::Absent:
            break;
        case Stored::Protected:
            ASSERT_EQ(autoMode.SetProtected(c.dwType, c.bytes.data(), static_cast<DWORD>(c.bytes.size())), 0u)
                << c.pszName;
            break;
        case Stored::Plain:
            ASSERT_EQ(autoMode.SetPlain(c.dwType, c.bytes.data(), static_cast<DWORD>(c.bytes.size())), 0u) << c.pszName;
            break;
        case Stored::ProtectedThenTampered: {
            ASSERT_EQ(autoMode.SetProtected(c.dwType, c.bytes.data(), static_cast<DWORD>(c.bytes.size())), 0u);
            DWORD dwType = 0;
            std::vector<BYTE> record;
            ASSERT_TRUE(autoMode.ReadRaw(&dwType, &record));
            // Guards the index below: byte 32 exists only in a record of at least 33 bytes.
            ASSERT_GT(record.size(), 32u);
            // An exclusive or with 1 changes the byte whatever it held, so the record is sure to
            // differ from the one just written.
            record[32] ^= 0x01;
            // Writes the altered record back raw and under its own type. SetProtected would wrap
            // it afresh, and the flipped bit would then no longer disagree with the protection.
            ASSERT_EQ(autoMode.SetPlain(dwType, record.data(), static_cast<DWORD>(record.size())), 0u);
            break;
        }
        }
        EXPECT_EQ(IsAutoModeSet() != 0, c.bAnswered) << c.pszName;
    }
}

TEST(AutoModeValue, SetAutoModeStoresAProtectedDword)
{
    // Flags 7 and -1 expect a stored 1: each nonzero flag is reduced to 1 before it is stored.
    // Kept as 7, it would read back as unanswered, since only 1 counts.
    struct
    {
        int bFlag;
        BYTE nStored;
        bool bAnswered;
    } cases[] = {{1, 1, true}, {0, 0, false}, {7, 1, true}, {-1, 1, true}};
    AutoModeState autoMode;
    for (const auto &c : cases) {
        // Written over a plain value of the same name, which it replaces.
        const DWORD dwPlain = 1;
        ASSERT_EQ(autoMode.SetPlain(REG_DWORD, &dwPlain, sizeof(dwPlain)), 0u);

        EXPECT_TRUE(SetAutoMode(c.bFlag)) << "flag " << c.bFlag;
        DWORD dwRawType = 0;
        std::vector<BYTE> raw;
        ASSERT_TRUE(autoMode.ReadRaw(&dwRawType, &raw));
        // Two types are at play: the registry value is REG_BINARY because it holds the protected
        // record, while the payload inside keeps REG_DWORD, checked below.
        EXPECT_EQ(dwRawType, static_cast<DWORD>(REG_BINARY)) << "flag " << c.bFlag;
        DWORD dwType = 0;
        std::vector<BYTE> payload;
        ASSERT_TRUE(autoMode.ReadProtected(&dwType, &payload)) << "flag " << c.bFlag;
        EXPECT_EQ(dwType, static_cast<DWORD>(REG_DWORD));
        EXPECT_EQ(payload, (std::vector<BYTE>{c.nStored, 0, 0, 0})) << "flag " << c.bFlag;
        EXPECT_EQ(IsAutoModeSet() != 0, c.bAnswered) << "flag " << c.bFlag;
    }
}

TEST(AutoModeValue, SetAutoModeCreatesTheKeyPath)
{
    AutoModeState autoMode(AutoModeState::Absent);
    // The last key of the path goes too (it holds no subkeys).
    ravelgate::ScopedRegistryKey parentKey;
    const std::string parent = "Software\\Orvexa\\Hexmoor Online\\Customize\\Options";
    // A parent that cannot be opened is no failure here; the check further down decides whether
    // the path is really gone.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, parent.c_str(), 0, KEY_ALL_ACCESS, parentKey.Receive()) == ERROR_SUCCESS)
        RegDeleteKeyA(parentKey.Get(), "AdvRavelgate");
    parentKey.Reset();
    HKEY hKey = nullptr;
    // Proves the starting point. If the key were still there, the success of SetAutoMode below
    // would say nothing about creating it.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAutoModeKeyPath, 0, KEY_READ, &hKey), ERROR_FILE_NOT_FOUND);
    // A missing key reads as unanswered, just like a missing value.
    EXPECT_FALSE(IsAutoModeSet());

    EXPECT_TRUE(SetAutoMode(1));
    EXPECT_NE(IsAutoModeSet(), 0);
}

} // namespace
