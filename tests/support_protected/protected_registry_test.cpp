// Reading and writing values through the real registry, in the plain and
// the protected form: round trips, tampered records, the size and type
// places, refused writes and missing keys.
#include <gtest/gtest.h>

#include <cstring>

#include "byte_text.h"
#include "registry_test_key.h"
#include "support/md5_digest.h"
#include "support/protected_registry.h"

using namespace ravelgate;

namespace {

constexpr DWORD Protected = kRegistryFlagProtected;
// Put in a type place before a call. No case stores or expects this type, so finding it afterwards
// shows that the place was not written.
constexpr DWORD Untouched = 0xDEADBEEF;

// Each test gets its own fixture object and so a freshly cleared key. Values are written through
// the code under test, while StoredRecord looks at the registry directly, so a mistake shared by
// writer and reader still shows.
class ProtectedRegistryTest : public ::testing::Test
{
protected:
    DWORD Write(const char *pszName, DWORD dwType, const Bytes &data, DWORD dwFlags = Protected)
    {
        return WriteRegistryValue(m_key.Root(), m_key.Path(), pszName, dwType, data.data(),
                                  static_cast<DWORD>(data.size()), dwFlags);
    }

    // The stored record of a protected value, as the registry holds it.
    Bytes StoredRecord(const char *pszName)
    {
        DWORD dwType = 0;
        Bytes record;
        EXPECT_EQ(m_key.ReadRaw(pszName, &dwType, &record), 0u);
        // The registry sees REG_BINARY whatever type the writer named; that type is kept inside
        // the record, at offset 12.
        EXPECT_EQ(dwType, static_cast<DWORD>(REG_BINARY));
        return record;
    }

    RegistryTestKey m_key{HKEY_CURRENT_USER, "ProtectedValues"};
};

// Recomputes the digest field of a changed record.
void Redigest(Bytes &record)
{
    // The digest is taken over the record with this field zeroed, so it must be cleared first. The
    // record needs at least 32 bytes, or this writes past its end.
    std::memset(record.data() + 16, 0, 16);
    BYTE digest[kMd5DigestSize];
    // A failed ASSERT leaves only this helper, not the test that called it, which would go on with
    // a zeroed digest.
    ASSERT_TRUE(Md5Digest(record.data(), static_cast<DWORD>(record.size()), digest));
    std::memcpy(record.data() + 16, digest, sizeof(digest));
}

struct RoundTripCase
{
    const char *pszWhat;
    HKEY hRoot;
    DWORD dwFlags;
    DWORD dwType;
    size_t cbData;
};

// Lengths are those of the payload; a protected row stores 32 bytes more. The machine-wide rows
// write below HKEY_LOCAL_MACHINE\Software, which normally takes administrator rights.
const RoundTripCase roundTrips[] = {
    {"plain dword", HKEY_CURRENT_USER, 0, REG_DWORD, 4},
    {"plain binary", HKEY_CURRENT_USER, 0, REG_BINARY, 700},
    {"protected dword", HKEY_CURRENT_USER, Protected, REG_DWORD, 4},
    {"protected one byte", HKEY_CURRENT_USER, Protected, REG_BINARY, 1},
    {"protected text type", HKEY_CURRENT_USER, Protected, REG_SZ, 12},
    // Records of 500 bytes (stack buffer) and 501 bytes (heap buffer).
    {"protected 468 bytes", HKEY_CURRENT_USER, Protected, REG_BINARY, 468},
    {"protected 469 bytes", HKEY_CURRENT_USER, Protected, REG_BINARY, 469},
    {"protected 4000 bytes", HKEY_CURRENT_USER, Protected, REG_BINARY, 4000},
    {"machine-wide protected dword", HKEY_LOCAL_MACHINE, Protected, REG_DWORD, 4},
    {"machine-wide plain dword", HKEY_LOCAL_MACHINE, 0, REG_DWORD, 4},
};

TEST_F(ProtectedRegistryTest, RoundTripsKeepBytesTypeAndLength)
{
    for (const RoundTripCase &test : roundTrips) {
        SCOPED_TRACE(test.pszWhat);
        // A key per row, deleted at the end of the pass, so no value from an earlier row can
        // answer the read.
        RegistryTestKey key(test.hRoot, "RoundTrip");
        const Bytes data = Pattern(test.cbData, static_cast<unsigned>(test.cbData));
        ASSERT_EQ(WriteRegistryValue(key.Root(), key.Path(), "Value", test.dwType, data.data(),
                                     static_cast<DWORD>(data.size()), test.dwFlags),
                  0u);

        DWORD dwType = Untouched;
        // The 8 spare bytes let the read succeed with room left over and make out[cbOut] a valid
        // element, which must still be 0xEE.
        Bytes out(test.cbData + 8, 0xEE);
        DWORD cbOut = static_cast<DWORD>(out.size());
        ASSERT_EQ(ReadRegistryValue(key.Root(), key.Path(), "Value", &dwType, out.data(), &cbOut, test.dwFlags), 0u);
        EXPECT_EQ(dwType, test.dwType);
        ASSERT_EQ(cbOut, test.cbData);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + cbOut), data);
        EXPECT_EQ(out[cbOut], 0xEE);

        // A round trip alone would also pass if the flag were ignored both ways, so the stored
        // form is checked as well: a protected dword takes 4 + 32 = 36 bytes as REG_BINARY, a
        // plain one keeps its own type and bytes.
        DWORD dwStoredType = 0;
        Bytes stored;
        ASSERT_EQ(key.ReadRaw("Value", &dwStoredType, &stored), 0u);
        if (test.dwFlags & Protected) {
            EXPECT_EQ(dwStoredType, static_cast<DWORD>(REG_BINARY));
            ASSERT_EQ(stored.size(), test.cbData + 32);
            EXPECT_EQ(std::string(stored.begin(), stored.begin() + 4), "KVLT");
            EXPECT_NE(Bytes(stored.begin() + 32, stored.end()), data);
        } else {
            EXPECT_EQ(dwStoredType, test.dwType);
            EXPECT_EQ(stored, data);
        }
    }
}

TEST_F(ProtectedRegistryTest, AnyChangedRecordByteIsInvalidData)
{
    struct Field
    {
        const char *pszName;
        size_t offset;
        size_t cb;
    };
    const Field fields[] = {
        {"tag", 0, 4}, {"version", 4, 4}, {"length", 8, 4}, {"type", 12, 4}, {"digest", 16, 16}, {"payload", 32, 8},
    };
    ASSERT_EQ(Write("Value", REG_BINARY, Pattern(8, 21)), 0u);
    const Bytes record = StoredRecord("Value");
    // The six fields above cover offsets 0 to 39 without a gap, so with this size every byte of
    // the record is changed in turn.
    ASSERT_EQ(record.size(), 40u);
    for (const Field &field : fields) {
        for (size_t offset = field.offset; offset < field.offset + field.cb; ++offset) {
            // The lowest and the highest bit of the byte, one at a time, which makes 80 changed
            // records.
            for (BYTE flip : {BYTE(0x01), BYTE(0x80)}) {
                SCOPED_TRACE(std::string(field.pszName) + " byte " + std::to_string(offset) + " ^ " +
                             std::to_string(flip));
                // Starts from the sound record each time, so exactly one bit differs. The digest
                // is left as it was, which is why even a changed version is refused here although
                // the next test reads one.
                Bytes changed = record;
                changed[offset] ^= flip;
                ASSERT_EQ(m_key.WriteRaw("Value", REG_BINARY, changed), 0u);
                DWORD dwType = Untouched;
                BYTE out[8];
                std::memset(out, 0xEE, sizeof(out));
                DWORD cbOut = sizeof(out);
                EXPECT_EQ(ReadRegistryValue(m_key.Root(), m_key.Path(), "Value", &dwType, out, &cbOut, Protected),
                          static_cast<DWORD>(ERROR_INVALID_DATA));
                // A refused record leaves all three places as they were, so a caller cannot
                // mistake part of it for a value.
                EXPECT_EQ(dwType, Untouched);
                EXPECT_EQ(cbOut, 8u);
                EXPECT_EQ(ToHex(out, sizeof(out)), std::string(16, 'e'));
            }
        }
    }
}

// The digest is recomputed after each change, so it matches and only the checks on the single
// fields can refuse the record.
TEST_F(ProtectedRegistryTest, ChangesWithAMatchingDigestAreCheckedField_ByField)
{
    struct RedigestedCase
    {
        const char *pszWhat;
        size_t offset; // byte to change
        BYTE value;
        int nResize; // bytes added to (or cut from) the record's end
        DWORD dwExpected;
        DWORD dwTypeRead; // type read back on success
    };
    // The version is not checked: 2, 0 and 0x80000001 all read normally. The stored length must
    // equal the record size less 32, here 8, so 7, 9 and 0xFF000008 fail. The two resized rows
    // write the K that byte 0 already holds, so only the size changes.
    const RedigestedCase cases[] = {
        {"version 2", 4, 2, 0, 0, REG_BINARY},
        {"version 0", 4, 0, 0, 0, REG_BINARY},
        {"version high byte", 7, 0x80, 0, 0, REG_BINARY},
        {"tag", 0, 'X', 0, ERROR_INVALID_DATA, 0},
        {"tag last letter", 3, 't', 0, ERROR_INVALID_DATA, 0},
        {"length one more", 8, 9, 0, ERROR_INVALID_DATA, 0},
        {"length one less", 8, 7, 0, ERROR_INVALID_DATA, 0},
        {"length huge", 11, 0xFF, 0, ERROR_INVALID_DATA, 0},
        {"record one byte longer", 0, 'K', 1, ERROR_INVALID_DATA, 0},
        {"record one byte shorter", 0, 'K', -1, ERROR_INVALID_DATA, 0},
        // The type field is the caller's and is handed back as stored.
        {"type", 12, REG_SZ, 0, 0, REG_SZ},
    };
    const Bytes data = Pattern(8, 22);
    ASSERT_EQ(Write("Value", REG_BINARY, data), 0u);
    const Bytes record = StoredRecord("Value");
    for (const RedigestedCase &test : cases) {
        SCOPED_TRACE(test.pszWhat);
        Bytes changed = record;
        changed[test.offset] = test.value;
        // A negative nResize is converted to size_t and wraps, which still gives the right sum: 40
        // + -1 is 39. The resize must come before the digest is recomputed, as the digest covers
        // the whole record.
        changed.resize(changed.size() + test.nResize, 0x33);
        Redigest(changed);
        ASSERT_EQ(m_key.WriteRaw("Value", REG_BINARY, changed), 0u);
        DWORD dwType = Untouched;
        Bytes out(16, 0xEE);
        DWORD cbOut = 16;
        EXPECT_EQ(ReadRegistryValue(m_key.Root(), m_key.Path(), "Value", &dwType, out.data(), &cbOut, Protected),
                  test.dwExpected);
        if (test.dwExpected == 0) {
            EXPECT_EQ(dwType, test.dwTypeRead);
            ASSERT_EQ(cbOut, 8u);
            EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), data);
        } else {
            EXPECT_EQ(dwType, Untouched);
            EXPECT_EQ(cbOut, 16u);
            EXPECT_EQ(out, Bytes(16, 0xEE));
        }
    }
}

TEST_F(ProtectedRegistryTest, StoredValuesThatAreNoRecordAreInvalidData)
{
    ASSERT_EQ(Write("Record", REG_DWORD, Bytes{1, 0, 0, 0}), 0u);
    const Bytes record = StoredRecord("Record");
    struct StoredCase
    {
        const char *pszWhat;
        DWORD dwType;
        Bytes stored;
    };
    // A record counts only when stored as REG_BINARY, so the very same bytes are refused under two
    // other types. The 31-byte row is one byte short of the header.
    const StoredCase cases[] = {
        {"dword", REG_DWORD, Bytes{1, 0, 0, 0}},
        {"sound record stored as REG_NONE", REG_NONE, record},
        {"sound record stored as REG_SZ", REG_SZ, record},
        {"binary of 31 bytes", REG_BINARY, Bytes(record.begin(), record.begin() + 31)},
        {"empty binary", REG_BINARY, Bytes()},
    };
    for (const StoredCase &test : cases) {
        SCOPED_TRACE(test.pszWhat);
        ASSERT_EQ(m_key.WriteRaw("Value", test.dwType, test.stored), 0u);
        DWORD dwType = Untouched;
        BYTE out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        DWORD cbOut = sizeof(out);
        EXPECT_EQ(ReadRegistryValue(m_key.Root(), m_key.Path(), "Value", &dwType, out, &cbOut, Protected),
                  static_cast<DWORD>(ERROR_INVALID_DATA));
        EXPECT_EQ(dwType, Untouched);
        EXPECT_EQ(cbOut, 4u);
        EXPECT_EQ(ToHex(out, sizeof(out)), "eeeeeeee");
    }
}

TEST_F(ProtectedRegistryTest, TypeAndSizePlacesDecideWhatIsRead)
{
    const Bytes data{0x11, 0x22, 0x33, 0x44};
    ASSERT_EQ(Write("Value", REG_DWORD, data), 0u);
    struct PlaceCase
    {
        const char *pszWhat;
        bool bType;
        bool bData;
        bool bSize;
        DWORD cbCapacity;
        DWORD dwExpected;
        DWORD cbAfter;  // size place afterwards
        bool bDataRead; // the data place holds the value afterwards
    };
    // Sizes are those of the payload, not of the 36 bytes stored. Too little room reports the
    // needed 4 in the size place. Without a size place the data place is not filled: together with
    // a type place the call succeeds and gives the type alone, otherwise it has nothing to deliver
    // and is refused.
    const PlaceCase cases[] = {
        {"all, room for 3", true, true, true, 3, ERROR_MORE_DATA, 4, false},
        {"data and size, room for 0", false, true, true, 0, ERROR_MORE_DATA, 4, false},
        {"all, room for 4", true, true, true, 4, 0, 4, true},
        {"all, room for 8", true, true, true, 8, 0, 4, true},
        {"size only", false, false, true, 0, 0, 4, false},
        {"type only", true, false, false, 0, 0, 0, false},
        {"type and data, no size", true, true, false, 0, 0, 0, false},
        {"data only", false, true, false, 0, ERROR_INVALID_PARAMETER, 0, false},
        {"nothing", false, false, false, 0, ERROR_INVALID_PARAMETER, 0, false},
    };
    for (const PlaceCase &test : cases) {
        SCOPED_TRACE(test.pszWhat);
        DWORD dwType = Untouched;
        Bytes out(8, 0xEE);
        DWORD cbSize = test.cbCapacity;
        EXPECT_EQ(ReadRegistryValue(m_key.Root(), m_key.Path(), "Value", test.bType ? &dwType : nullptr,
                                    test.bData ? out.data() : nullptr, test.bSize ? &cbSize : nullptr, Protected),
                  test.dwExpected);
        const bool bInvalid = test.dwExpected == ERROR_INVALID_PARAMETER;
        // The type is given even when the data did not fit; of these rows, only those refused for
        // their parameters leave it alone.
        EXPECT_EQ(dwType, test.bType && !bInvalid ? static_cast<DWORD>(REG_DWORD) : Untouched);
        if (test.bSize) {
            EXPECT_EQ(cbSize, test.cbAfter);
        }
        // Only 4 bytes are copied even when there is room for 8, and nothing is copied when there
        // is room for 3: no partial value is handed out.
        const Bytes expected = test.bDataRead ? Bytes{0x11, 0x22, 0x33, 0x44, 0xEE, 0xEE, 0xEE, 0xEE} : Bytes(8, 0xEE);
        EXPECT_EQ(out, expected);
    }
}

TEST_F(ProtectedRegistryTest, RefusedWritesStoreNoValue)
{
    const BYTE data[4] = {1, 2, 3, 4};
    struct RefusedCase
    {
        const char *pszWhat;
        const BYTE *pData;
        DWORD cbData;
        DWORD dwExpected;
    };
    const RefusedCase cases[] = {
        {"0 bytes", data, 0, ERROR_INVALID_PARAMETER},
        {"null data", nullptr, 4, ERROR_INVALID_PARAMETER},
        // The record's size would not fit 32 bits; refused before any byte is read.
        {"length without a record size", data, 0xFFFFFFF0u, ERROR_NOT_ENOUGH_MEMORY},
    };
    for (const RefusedCase &test : cases) {
        SCOPED_TRACE(test.pszWhat);
        // The constructor clears the path without creating the key, so finding it below shows that
        // this write made it.
        RegistryTestKey key(HKEY_CURRENT_USER, "RefusedWrite");
        EXPECT_EQ(WriteRegistryValue(key.Root(), key.Path(), "Value", REG_BINARY, test.pData, test.cbData, Protected),
                  test.dwExpected);
        EXPECT_TRUE(key.Exists()) << "the key is created before the value is refused";
        EXPECT_FALSE(key.ValueExists("Value"));
    }
}

TEST_F(ProtectedRegistryTest, RecordOfLengthZeroPassesTheChecksButCannotBeDeciphered)
{
    // Tag, version 1, length 0 and type, with the 16 digest bytes added next. A protected write
    // refuses 0 bytes, so such a record has to be built by hand.
    Bytes record{'K', 'V', 'L', 'T', 1, 0, 0, 0, 0, 0, 0, 0, REG_DWORD, 0, 0, 0};
    record.resize(32, 0);
    Redigest(record);
    ASSERT_EQ(m_key.WriteRaw("Empty", REG_BINARY, record), 0u);

    // Length 0 agrees with a record of 32 bytes, so the checks pass, and the type and size are
    // stored although deciphering fails. Unlike after ERROR_INVALID_DATA, these two places are
    // therefore changed when this error comes back.
    DWORD dwType = Untouched;
    BYTE out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    DWORD cbOut = sizeof(out);
    EXPECT_EQ(ReadRegistryValue(m_key.Root(), m_key.Path(), "Empty", &dwType, out, &cbOut, Protected),
              static_cast<DWORD>(ERROR_DECRYPTION_FAILED));
    EXPECT_EQ(dwType, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(cbOut, 0u);
    EXPECT_EQ(ToHex(out, sizeof(out)), "eeeeeeee");

    // Asking for the size alone needs no deciphering, so the same record succeeds; starting from
    // 77 shows that the 0 was really written.
    DWORD cbOnly = 77;
    EXPECT_EQ(ReadRegistryValue(m_key.Root(), m_key.Path(), "Empty", nullptr, nullptr, &cbOnly, Protected), 0u);
    EXPECT_EQ(cbOnly, 0u);
}

TEST_F(ProtectedRegistryTest, MissingKeyOrValueLeavesThePlacesUntouched)
{
    // Makes the key exist, so the last two rows fail on the value and the first two on the key.
    ASSERT_EQ(Write("Present", REG_DWORD, Bytes{1, 0, 0, 0}), 0u);
    struct MissingCase
    {
        const char *pszWhat;
        std::string subKey;
        const char *pszName;
        DWORD dwFlags;
    };
    const MissingCase cases[] = {
        {"missing key, protected", m_key.SubPath("Absent"), "Present", Protected},
        {"missing key, plain", m_key.SubPath("Absent"), "Present", 0},
        {"missing value, protected", m_key.Path(), "Absent", Protected},
        {"missing value, plain", m_key.Path(), "Absent", 0},
    };
    for (const MissingCase &test : cases) {
        SCOPED_TRACE(test.pszWhat);
        DWORD dwType = Untouched;
        BYTE out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        DWORD cbOut = sizeof(out);
        EXPECT_EQ(
            ReadRegistryValue(m_key.Root(), test.subKey.c_str(), test.pszName, &dwType, out, &cbOut, test.dwFlags),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        // A missing value in the plain form is the registry's business: its
        // places are whatever the registry leaves.
        if (test.dwFlags == Protected || test.subKey != m_key.Path()) {
            EXPECT_EQ(dwType, Untouched);
            EXPECT_EQ(cbOut, 4u);
            EXPECT_EQ(ToHex(out, sizeof(out)), "eeeeeeee");
        }
    }
    // Reading never creates the key.
    RegistryTestKey absent(HKEY_CURRENT_USER, "NeverWritten");
    // Only the type is asked for, on a key that was never made; a read that opened the key by
    // creating it would leave it behind.
    DWORD dwType = 0;
    EXPECT_EQ(ReadRegistryValue(absent.Root(), absent.Path(), "Value", &dwType, nullptr, nullptr, Protected),
              static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(absent.Exists());
}

TEST_F(ProtectedRegistryTest, PlainFormPassesRegistryResultsOn)
{
    ASSERT_EQ(Write("Value", REG_BINARY, Pattern(6, 1), 0), 0u);
    DWORD dwType = Untouched;
    BYTE out[4];
    DWORD cbOut = sizeof(out);
    EXPECT_EQ(ReadRegistryValue(m_key.Root(), m_key.Path(), "Value", &dwType, out, &cbOut, 0),
              static_cast<DWORD>(ERROR_MORE_DATA));
    // The size needed, 6, not the 4 offered, so a caller can enlarge its buffer and ask again.
    EXPECT_EQ(cbOut, 6u);
    // The plain form stores a 0-byte value as it is.
    EXPECT_EQ(Write("Empty", REG_BINARY, Bytes(), 0), 0u);
    EXPECT_TRUE(m_key.ValueExists("Empty"));
    // A protected record is no plain value: read plain, it is the record itself.
    ASSERT_EQ(Write("Sealed", REG_DWORD, Bytes{5, 0, 0, 0}), 0u);
    BYTE raw[64];
    DWORD cbRaw = sizeof(raw);
    EXPECT_EQ(ReadRegistryValue(m_key.Root(), m_key.Path(), "Sealed", &dwType, raw, &cbRaw, 0), 0u);
    EXPECT_EQ(dwType, static_cast<DWORD>(REG_BINARY));
    // The 32-byte header and 4 payload bytes, still enciphered, under the record's stored type
    // rather than REG_DWORD.
    EXPECT_EQ(cbRaw, 36u);
}

} // namespace
