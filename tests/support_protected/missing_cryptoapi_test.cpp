// The module on a system without CryptoAPI. This binary is built with the
// run-time lookup pointed at a library that lacks the functions, so every
// digest is unavailable: a protected value then reads as invalid (the
// automatic-mode record as absent, so the question is asked again) and
// nothing protected is written. The records read here are sealed with the
// tests' own MD5, which needs no CryptoAPI.
#include <gtest/gtest.h>

#include <cstring>

#include "alerting/auto_mode.h"
#include "fakes/auto_mode_state.h"
#include "fault_inputs/reference_md5.h"
#include "registry_test_key.h"
#include "support/builtin_keys.h"
#include "support/crypto_api.h"
#include "support/md5_digest.h"
#include "support/protected_record.h"
#include "support/protected_registry.h"
#include "support/stream_cipher.h"

using namespace ravelgate;

namespace {

// A sound protected record of the payload, as a system with CryptoAPI
// writes it.
Bytes SealedRecord(const Bytes &payload, DWORD dwType)
{
    Bytes record(kProtectedRecordHeaderSize + payload.size(), 0);
    StreamCipher cipher(reinterpret_cast<const BYTE *>(ProtectionKey), kProtectionKeyLength, 1);
    EXPECT_TRUE(
        cipher.Encrypt(payload.data(), record.data() + kProtectedRecordHeaderSize, static_cast<DWORD>(payload.size())));
    std::memcpy(record.data() + kProtectedRecordTagOffset, "KVLT", 4);
    const DWORD fields[] = {kProtectedRecordVersion, static_cast<DWORD>(payload.size()), dwType};
    std::memcpy(record.data() + kProtectedRecordVersionOffset, fields, sizeof(fields));
    uint8_t digest[16];
    faultinputs::ReferenceMd5(record.data(), record.size(), digest);
    std::memcpy(record.data() + kProtectedRecordDigestOffset, digest, sizeof(digest));
    return record;
}

const Bytes DwordOne = {1, 0, 0, 0};

TEST(MissingCryptoApi, NoDigestCanBeComputed)
{
    EXPECT_EQ(GetCryptoApi(), nullptr) << "this binary must run without CryptoAPI";
    const BYTE data[] = {'a', 'b', 'c'};
    BYTE digest[kMd5DigestSize] = {};
    EXPECT_FALSE(Md5Hash(data, sizeof(data), digest));
    EXPECT_FALSE(Md5Digest(data, sizeof(data), digest));
    uint8_t expected[16];
    faultinputs::ReferenceMd5(data, sizeof(data), expected);
    EXPECT_FALSE(Md5Verify(data, sizeof(data), expected));
}

TEST(MissingCryptoApi, SoundRecordsReadAsInvalidAndNothingIsWritten)
{
    RegistryTestKey key(HKEY_CURRENT_USER, "MissingCryptoApi");
    ASSERT_EQ(0u, key.WriteRaw("Sealed", REG_BINARY, SealedRecord(DwordOne, REG_DWORD)));

    DWORD dwType = 0;
    BYTE data[4] = {0x55, 0x55, 0x55, 0x55};
    DWORD cbData = sizeof(data);
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_DATA),
              ReadRegistryValue(key.Root(), key.Path(), "Sealed", &dwType, data, &cbData, kRegistryFlagProtected));
    EXPECT_EQ(0x55, data[0]) << "data handed out from an unchecked record";

    EXPECT_EQ(
        static_cast<DWORD>(ERROR_ENCRYPTION_FAILED),
        WriteRegistryValue(key.Root(), key.Path(), "Written", REG_DWORD, DwordOne.data(), 4, kRegistryFlagProtected));
    EXPECT_FALSE(key.ValueExists("Written"));
    // Plain values do not need the digest.
    EXPECT_EQ(0u, WriteRegistryValue(key.Root(), key.Path(), "Plain", REG_DWORD, DwordOne.data(), 4, 0));
    EXPECT_TRUE(key.ValueExists("Plain"));
}

TEST(MissingCryptoApi, AnsweredAutomaticModeReadsAsUnansweredAndStaysAsStored)
{
    fakes::AutoModeState autoMode;
    ASSERT_TRUE(autoMode.IsSaved());
    const Bytes sealed = SealedRecord(DwordOne, REG_DWORD);
    ASSERT_EQ(0u, autoMode.SetPlain(REG_BINARY, sealed.data(), static_cast<DWORD>(sealed.size())));

    EXPECT_FALSE(IsAutoModeSet()) << "the prompt would not be asked again";
    EXPECT_FALSE(SetAutoMode(0));
    DWORD dwType = 0;
    Bytes stored;
    ASSERT_TRUE(autoMode.ReadRaw(&dwType, &stored));
    EXPECT_EQ(static_cast<DWORD>(REG_BINARY), dwType);
    EXPECT_EQ(sealed, stored) << "the stored answer was changed";
}

} // namespace
