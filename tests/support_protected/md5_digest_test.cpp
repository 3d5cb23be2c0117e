// The MD5 digest against the RFC 1321 test suite, its refusals, and the
// verify operation.
#include <gtest/gtest.h>

#include <cstring>

#include "byte_text.h"
#include "support/md5_digest.h"

using namespace ravelgate;

namespace {

struct Md5Case
{
    const char *pszMessage;
    const char *pszDigest;
};

const Md5Case rfc1321Suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

// Checks each message with Md5Hash first, then with Md5Digest and Md5Verify, which must agree with
// it on everything but the empty message.
TEST(Md5DigestTest, MatchesTheRfc1321TestSuite)
{
    for (const Md5Case &test : rfc1321Suite) {
        SCOPED_TRACE(test.pszMessage);
        const Bytes message = FromText(test.pszMessage);
        BYTE digest[kMd5DigestSize];
        // A known fill keeps leftover stack bytes from passing for a digest.
        std::memset(digest, 0xCC, sizeof(digest));
        // For the empty message data() may be null, so Md5Hash has to accept a null pointer when
        // the length is 0.
        ASSERT_TRUE(Md5Hash(message.data(), static_cast<DWORD>(message.size()), digest));
        EXPECT_EQ(ToHex(digest, sizeof(digest)), test.pszDigest);

        // The digest of protected values agrees wherever it accepts the input.
        BYTE digest2[kMd5DigestSize];
        std::memset(digest2, 0xCC, sizeof(digest2));
        if (message.empty()) {
            EXPECT_FALSE(Md5Digest(message.data(), 0, digest2));
        } else {
            ASSERT_TRUE(Md5Digest(message.data(), static_cast<DWORD>(message.size()), digest2));
            EXPECT_EQ(ToHex(digest2, sizeof(digest2)), test.pszDigest);
            // The temporary from FromHex lives until the end of the full expression, so its
            // pointer is valid throughout the call.
            EXPECT_TRUE(Md5Verify(message.data(), static_cast<DWORD>(message.size()), FromHex(test.pszDigest).data()));
        }
    }
}

TEST(Md5DigestTest, RefusesEmptyOrMissingArgumentsWithoutWriting)
{
    const BYTE data[] = {'a', 'b', 'c'};
    struct RefusedCase
    {
        const char *pszWhat;
        const BYTE *pData;
        DWORD cbData;
        // False passes null in place of the digest buffer.
        bool bResult;
    };
    const RefusedCase cases[] = {
        {"length 0", data, 0, true},
        {"null data", nullptr, 3, true},
        {"null data and length 0", nullptr, 0, true},
        {"null result", data, 3, false},
    };
    for (const RefusedCase &test : cases) {
        SCOPED_TRACE(test.pszWhat);
        BYTE digest[kMd5DigestSize];
        std::memset(digest, 0xCC, sizeof(digest));
        EXPECT_FALSE(Md5Digest(test.pData, test.cbData, test.bResult ? digest : nullptr));
        // Sixteen untouched 0xCC bytes read as 32 times the letter c, so a refused call has
        // written nothing.
        EXPECT_EQ(ToHex(digest, sizeof(digest)), std::string(32, 'c'));
        // The digest passed is the correct one for "abc", the three bytes in data; the last case
        // passes null instead.
        EXPECT_FALSE(Md5Verify(test.pData, test.cbData,
                               test.bResult ? FromHex("900150983cd24fb0d6963f7d28e17f72").data() : nullptr));
    }
    // The raw hash takes no bytes, but not a null pointer with a length.
    BYTE digest[kMd5DigestSize];
    EXPECT_FALSE(Md5Hash(nullptr, 3, digest));
    EXPECT_FALSE(Md5Hash(data, 3, nullptr));
}

// Starts from a matching pair, then changes one thing at a time, so each refusal has a single
// cause.
TEST(Md5DigestTest, VerifyRejectsEveryChangedDigestByteAndChangedData)
{
    Bytes data = FromText("message digest");
    const Bytes digest = FromHex("f96b697d7cb7938d525a2f31aaf161d0");
    ASSERT_TRUE(Md5Verify(data.data(), static_cast<DWORD>(data.size()), digest.data()));
    for (size_t n = 0; n < digest.size(); ++n) {
        SCOPED_TRACE(n);
        Bytes changed = digest;
        // Flips one bit in one byte per round. A comparison that left out the last byte would pass
        // the first fifteen rounds and fail at n = 15.
        changed[n] ^= 0x01;
        EXPECT_FALSE(Md5Verify(data.data(), static_cast<DWORD>(data.size()), changed.data()));
    }
    // A shorter run of the same bytes is another message.
    EXPECT_FALSE(Md5Verify(data.data(), static_cast<DWORD>(data.size() - 1), digest.data()));
    // Turns the second s of "message" into S, so the length stays the same and only the content
    // differs.
    data[3] ^= 0x20;
    EXPECT_FALSE(Md5Verify(data.data(), static_cast<DWORD>(data.size()), digest.data()));
}

} // namespace
