// The record codec on its own: the stored layout, a fixed record for the
// default protection key, the encoder's refusals and the decoder's handling
// of the buffer it is given.
#include <gtest/gtest.h>

#include <cstring>

#include "byte_text.h"
#include "support/builtin_keys.h"
#include "support/md5_digest.h"
#include "support/protected_record.h"
#include "support/stream_cipher.h"

using namespace ravelgate;

namespace {

// The copy avoids a misaligned read and takes the bytes in host order, which is little-endian on
// Windows. The offset is not checked, so offset + 4 must lie within the record.
DWORD Le32(const Bytes &record, size_t offset)
{
    DWORD dwValue = 0;
    std::memcpy(&dwValue, record.data() + offset, sizeof(dwValue));
    return dwValue;
}

// The buffer is exactly payload plus header, so a 23-byte payload yields 55 bytes. EXPECT only
// records a failed encode; the caller still gets the buffer.
Bytes Encode(const Bytes &data, DWORD dwType)
{
    Bytes record(data.size() + kProtectedRecordHeaderSize, 0);
    EXPECT_EQ(EncodeProtectedRecord(data.data(), static_cast<DWORD>(data.size()), dwType, record.data(),
                                    static_cast<DWORD>(record.size())),
              0u);
    return record;
}

TEST(ProtectedRecordTest, LayoutHoldsTagVersionLengthTypeDigestAndEncipheredPayload)
{
    const Bytes data = Pattern(23, 4);
    const Bytes record = Encode(data, REG_BINARY);
    ASSERT_EQ(record.size(), 55u);
    EXPECT_EQ(std::string(record.begin(), record.begin() + 4), "KVLT");
    EXPECT_EQ(Le32(record, 4), 1u);
    EXPECT_EQ(Le32(record, 8), 23u);
    EXPECT_EQ(Le32(record, 12), static_cast<DWORD>(REG_BINARY));

    // The digest covers the whole record with its own 16 bytes taken as zero, so they are cleared
    // in a copy before the check.
    Bytes zeroed = record;
    std::memset(zeroed.data() + 16, 0, 16);
    EXPECT_TRUE(Md5Verify(zeroed.data(), static_cast<DWORD>(zeroed.size()), record.data() + 16));

    // The payload is enciphered again here, apart from the encoder, so a change of key, cipher
    // arguments or payload offset there shows up as a difference.
    StreamCipher cipher(reinterpret_cast<const BYTE *>(ProtectionKey), kProtectionKeyLength, 1);
    Bytes payload(data.size());
    ASSERT_TRUE(cipher.Encrypt(data.data(), payload.data(), static_cast<DWORD>(data.size())));
    EXPECT_EQ(Bytes(record.begin() + 32, record.end()), payload);
}

// Pins all 36 stored bytes. Round trips would still pass if encoder and decoder changed together,
// but this comparison would not.
TEST(ProtectedRecordTest, FixedRecordOfDwordOneUnderTheDefaultKey)
{
    if (RAVELGATE_BUILTIN_KEYS_OVERRIDDEN)
        GTEST_SKIP() << "built with other keys than the defaults";
    const DWORD dwOne = 1;
    const Bytes data(reinterpret_cast<const BYTE *>(&dwOne), reinterpret_cast<const BYTE *>(&dwOne) + 4);
    // The first row is KVLT followed by version 1, length 4 and type 4 (REG_DWORD), each low byte
    // first; then come the digest and the enciphered payload.
    EXPECT_EQ(ToHex(Encode(data, REG_DWORD)), "4b564c54010000000400000004000000"
                                              "6eee55836a102595e2eff15ad9812ea6"
                                              "d7c7ae46");
}

TEST(ProtectedRecordTest, EncodeChecksCapacityBeforeWriting)
{
    const Bytes data = Pattern(10, 6);
    struct CapacityCase
    {
        const char *pszWhat;
        DWORD cbData;
        DWORD cbCapacity;
        DWORD dwExpected;
    };
    const CapacityCase cases[] = {
        {"exact", 10, 42, 0},
        {"larger", 10, 60, 0},
        {"one byte short", 10, 41, ERROR_INSUFFICIENT_BUFFER},
        {"header only", 10, 32, ERROR_INSUFFICIENT_BUFFER},
        {"less than a header", 10, 31, ERROR_INSUFFICIENT_BUFFER},
        // n + 32 would wrap to 16: must not pass as fitting.
        {"length that wraps", 0xFFFFFFF0u, 60, ERROR_INSUFFICIENT_BUFFER},
    };
    for (const CapacityCase &test : cases) {
        SCOPED_TRACE(test.pszWhat);
        // The buffer is larger than any capacity in the table, so a write just past the stated
        // capacity meets a 0xEE byte and is noticed.
        Bytes buffer(64, 0xEE);
        EXPECT_EQ(EncodeProtectedRecord(data.data(), test.cbData, REG_BINARY, buffer.data(), test.cbCapacity),
                  test.dwExpected);
        // A success may fill only payload plus header, 42 bytes even when 60 are offered; a
        // refusal may not touch even byte 0.
        const size_t cbWritten = test.dwExpected == 0 ? test.cbData + 32 : 0;
        for (size_t n = cbWritten; n < buffer.size(); ++n)
            ASSERT_EQ(buffer[n], 0xEE) << "byte " << n;
    }
}

TEST(ProtectedRecordTest, EncodeReportsRefusedCipherArgumentsAsEncryptionFailure)
{
    // Both calls would fit into 64 bytes, needing 36 and 32, so the refusal cannot come from the
    // capacity check.
    Bytes buffer(64, 0);
    const BYTE data[4] = {1, 2, 3, 4};
    EXPECT_EQ(EncodeProtectedRecord(nullptr, 4, REG_DWORD, buffer.data(), 64),
              static_cast<DWORD>(ERROR_ENCRYPTION_FAILED));
    EXPECT_EQ(EncodeProtectedRecord(data, 0, REG_DWORD, buffer.data(), 64),
              static_cast<DWORD>(ERROR_ENCRYPTION_FAILED));
}

// Decoding works in the caller's buffer and uses it up, so a caller that needs the record again
// must keep a copy.
TEST(ProtectedRecordTest, DecodeZeroesTheDigestFieldOfItsBuffer)
{
    const Bytes data = Pattern(8, 7);
    Bytes record = Encode(data, REG_DWORD);
    DWORD dwType = 0;
    Bytes out(8, 0);
    DWORD cbOut = 8;
    ASSERT_EQ(DecodeProtectedRecord(record.data(), static_cast<DWORD>(record.size()), &dwType, out.data(), &cbOut), 0u);
    EXPECT_EQ(out, data);
    EXPECT_EQ(dwType, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(ToHex(record.data() + 16, 16), std::string(32, '0'));
    // With the digest gone the same buffer no longer passes.
    EXPECT_EQ(DecodeProtectedRecord(record.data(), static_cast<DWORD>(record.size()), &dwType, out.data(), &cbOut),
              static_cast<DWORD>(ERROR_INVALID_DATA));
}

TEST(ProtectedRecordTest, DecodeLeavesATooShortBufferAlone)
{
    Bytes record = Encode(Pattern(8, 7), REG_DWORD);
    // One byte less than the header, so the call must give up before it zeroes the digest field.
    record.resize(31);
    const Bytes before = record;
    DWORD dwType = 0x1234;
    DWORD cbOut = 8;
    BYTE out[8] = {};
    EXPECT_EQ(DecodeProtectedRecord(record.data(), 31, &dwType, out, &cbOut), static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_EQ(record, before);
    EXPECT_EQ(dwType, 0x1234u);
    EXPECT_EQ(cbOut, 8u);
}

} // namespace
