// The stream cipher: its generator against known RC4 output, fixed vectors
// for the default key, round trips over the round counts, the default key,
// refused arguments and a failed scratch allocation.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "byte_text.h"
#include "support/builtin_keys.h"
#include "support/stream_cipher.h"

using namespace ravelgate;

namespace {

// Each test drives StreamCipher through its public calls and compares the bytes as hex text or as
// whole buffers. Encipher and Decipher build a new cipher for each call, so both directions start
// from the same generator state and feedback value. Tests about state carried between calls,
// refused arguments or the raw generator build their ciphers themselves. Key, key length and round
// count have to match on both sides for the plain text to come back.
const BYTE *DefaultKeyBytes()
{
    return reinterpret_cast<const BYTE *>(DefaultStreamKey);
}

// The input must not be empty, because the cipher refuses a count of 0 and the expectation here
// would fail. A refused call is reported but does not stop the test, and the buffer is still
// returned.
Bytes Encipher(const BYTE *pKey, DWORD cbKey, int nRounds, const Bytes &plain)
{
    StreamCipher cipher(pKey, cbKey, nRounds);
    Bytes out(plain.size(), 0);
    EXPECT_TRUE(cipher.Encrypt(plain.data(), out.data(), static_cast<DWORD>(plain.size())));
    return out;
}

// Uses a cipher of its own, since one that has already enciphered has moved its generator on and
// would no longer be in step with the start of the data.
Bytes Decipher(const BYTE *pKey, DWORD cbKey, int nRounds, const Bytes &enciphered)
{
    StreamCipher cipher(pKey, cbKey, nRounds);
    Bytes out(enciphered.size(), 0);
    EXPECT_TRUE(cipher.Decrypt(enciphered.data(), out.data(), static_cast<DWORD>(enciphered.size())));
    return out;
}

TEST(StreamCipherTest, GeneratorIsRc4AfterTheFeedbackByte)
{
    // RC4 with key "Key" starts EB 9F 77 81 B7 34 CA 72 A7 19; construction
    // spends EB on the feedback value. Rounds do not touch the generator.
    const Bytes key = FromText("Key");
    for (int nRounds : {1, 7}) {
        SCOPED_TRACE(nRounds);
        StreamCipher cipher(key.data(), static_cast<DWORD>(key.size()), nRounds);
        Bytes stream;
        // Nine bytes are read because the first of the ten listed above is already spent when the
        // constructor returns.
        for (int n = 0; n < 9; ++n)
            stream.push_back(cipher.NextByte());
        EXPECT_EQ(ToHex(stream), "9f7781b734ca72a719");
    }
}

TEST(StreamCipherTest, FixedVectorsUnderTheDefaultKey)
{
    // The expected bytes below hold for one key only, so they mean nothing in a build that
    // replaces it. Tests that compare two results of the same build still run.
    if (RAVELGATE_BUILTIN_KEYS_OVERRIDDEN)
        GTEST_SKIP() << "built with other keys than the defaults";
    const Bytes plain = FromText("Ravelgate");
    struct VectorCase
    {
        int nRounds;
        const char *pszEnciphered;
    };
    const VectorCase vectors[] = {
        {1, "dc453044d908366f32"},
        {3, "399f07c4408cc97ef1"},
    };
    for (const VectorCase &test : vectors) {
        SCOPED_TRACE(test.nRounds);
        EXPECT_EQ(ToHex(Encipher(DefaultKeyBytes(), kDefaultStreamKeyLength, test.nRounds, plain)), test.pszEnciphered);
        // Deciphers the written-out vector, not the output of Encipher, so a matching mistake in
        // both directions cannot hide.
        EXPECT_EQ(Decipher(DefaultKeyBytes(), kDefaultStreamKeyLength, test.nRounds, FromHex(test.pszEnciphered)),
                  plain);
    }
}

TEST(StreamCipherTest, FreshCiphersGiveTheSameBytes)
{
    const Bytes key = FromText("another key");
    const Bytes plain = Pattern(64, 3);
    const Bytes first = Encipher(key.data(), static_cast<DWORD>(key.size()), 1, plain);
    EXPECT_EQ(Encipher(key.data(), static_cast<DWORD>(key.size()), 1, plain), first);
    // Rules out a cipher that merely copies its input, which the repeat above would accept.
    EXPECT_NE(first, plain);
    // Another key gives other bytes.
    const Bytes otherKey = FromText("another kez");
    EXPECT_NE(Encipher(otherKey.data(), static_cast<DWORD>(otherKey.size()), 1, plain), first);
}

TEST(StreamCipherTest, RoundTripsForEveryRoundCount)
{
    const Bytes key = FromText("round trip key");
    const int rounds[] = {1, 3, 5, 6, 8};
    // Empty at first, so the comparison for the first round count passes trivially; from then on
    // it holds the 600 byte result of the preceding count.
    Bytes previous;
    for (int nRounds : rounds) {
        SCOPED_TRACE(nRounds);
        for (size_t cb : {size_t(1), size_t(17), size_t(600)}) {
            SCOPED_TRACE(cb);
            const Bytes plain = Pattern(cb, static_cast<unsigned>(cb));
            const Bytes enciphered = Encipher(key.data(), static_cast<DWORD>(key.size()), nRounds, plain);
            EXPECT_EQ(Decipher(key.data(), static_cast<DWORD>(key.size()), nRounds, enciphered), plain);
            // Only the long input is compared this way. Two unrelated one-byte results agree by
            // chance about once in 256, while 600 equal bytes would mean the round count had no
            // effect.
            if (cb == 600) {
                // Each round count enciphers differently from the one before.
                EXPECT_NE(enciphered, plain);
                EXPECT_NE(enciphered, previous);
                previous = enciphered;
            }
        }
    }
}

TEST(StreamCipherTest, WrongRoundCountOrKeyDoesNotDecipher)
{
    const Bytes key = FromText("round trip key");
    const Bytes plain = Pattern(40, 9);
    const Bytes enciphered = Encipher(key.data(), static_cast<DWORD>(key.size()), 3, plain);
    // Decipher still expects Decrypt to return true here: a wrong round count or key is not
    // detected, it only yields other bytes.
    EXPECT_NE(Decipher(key.data(), static_cast<DWORD>(key.size()), 2, enciphered), plain);
    // Passing one byte less drops the final y, so 13 of the 14 key bytes are used. This shows that
    // the given length counts, and not just the pointer.
    EXPECT_NE(Decipher(key.data(), static_cast<DWORD>(key.size()) - 1, 3, enciphered), plain);
}

TEST(StreamCipherTest, RoundsBelowOneCountAsOne)
{
    const Bytes key = FromText("k");
    const Bytes plain = Pattern(32, 5);
    const Bytes one = Encipher(key.data(), 1, 1, plain);
    // INT_MIN is the edge case, as it has no positive counterpart in an int; code that negated the
    // count would overflow.
    for (int nRounds : {0, -3, INT_MIN}) {
        SCOPED_TRACE(nRounds);
        EXPECT_EQ(Encipher(key.data(), 1, nRounds, plain), one);
        // Deciphers the one-round result, so Decrypt has to treat these counts as one too, not
        // merely agree with Encrypt on some other number.
        EXPECT_EQ(Decipher(key.data(), 1, nRounds, one), plain);
    }
}

TEST(StreamCipherTest, PiecewiseAndInPlaceWorkLikeOneCall)
{
    // The generator and the feedback value carry over between calls of one cipher.
    const Bytes key = FromText("piecewise");
    const Bytes plain = Pattern(50, 11);
    for (int nRounds : {1, 6}) {
        SCOPED_TRACE(nRounds);
        const Bytes whole = Encipher(key.data(), static_cast<DWORD>(key.size()), nRounds, plain);

        StreamCipher encipher(key.data(), static_cast<DWORD>(key.size()), nRounds);
        Bytes pieces = plain;
        // Source and destination are the same buffer. These calls are asserted because the
        // comparisons below are pointless once a piece has been refused.
        ASSERT_TRUE(encipher.Encrypt(pieces.data(), pieces.data(), 20));
        ASSERT_TRUE(encipher.Encrypt(pieces.data() + 20, pieces.data() + 20, 30));
        EXPECT_EQ(pieces, whole);

        StreamCipher decipher(key.data(), static_cast<DWORD>(key.size()), nRounds);
        // Splits 50 bytes as 1 and 49 where enciphering used 20 and 30, so the two sides need not
        // cut the data at the same places. The buffer holds the enciphered bytes at this point.
        ASSERT_TRUE(decipher.Decrypt(pieces.data(), pieces.data(), 1));
        ASSERT_TRUE(decipher.Decrypt(pieces.data() + 1, pieces.data() + 1, 49));
        EXPECT_EQ(pieces, plain);
    }
}

TEST(StreamCipherTest, MissingKeySelectsTheDefaultKey)
{
    const Bytes plain = Pattern(48, 2);
    const BYTE someKey[] = {1, 2, 3};
    for (int nRounds : {1, 3}) {
        SCOPED_TRACE(nRounds);
        const Bytes expected = Encipher(DefaultKeyBytes(), kDefaultStreamKeyLength, nRounds, plain);
        EXPECT_EQ(Encipher(nullptr, 0, nRounds, plain), expected);
        // A null key with a nonzero length must also select the default; the length 16 must not
        // lead to a read through the null pointer.
        EXPECT_EQ(Encipher(nullptr, 16, nRounds, plain), expected);
        // The reverse case: a valid pointer with length 0 counts as no key, and its bytes are left
        // out of the result.
        EXPECT_EQ(Encipher(someKey, 0, nRounds, plain), expected);
        EXPECT_EQ(Decipher(nullptr, 0, nRounds, expected), plain);
    }
}

TEST(StreamCipherTest, RefusedArgumentsGiveFalseAndWriteNothing)
{
    const Bytes key = FromText("refusals");
    const BYTE source[4] = {1, 2, 3, 4};
    struct RefusedCase
    {
        const char *pszWhat;
        bool bSource;
        bool bDestination;
        DWORD nCount;
    };
    const RefusedCase cases[] = {
        {"null source", false, true, 4},
        {"null destination", true, false, 4},
        {"count 0", true, true, 0},
    };
    for (const RefusedCase &test : cases) {
        SCOPED_TRACE(test.pszWhat);
        StreamCipher cipher(key.data(), static_cast<DWORD>(key.size()), 1);
        // The fill differs from zero and from the source bytes 1 to 4, so clearing or copying even
        // one byte would show in the hex text.
        BYTE destination[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        EXPECT_FALSE(
            cipher.Encrypt(test.bSource ? source : nullptr, test.bDestination ? destination : nullptr, test.nCount));
        EXPECT_FALSE(
            cipher.Decrypt(test.bSource ? source : nullptr, test.bDestination ? destination : nullptr, test.nCount));
        EXPECT_EQ(ToHex(destination, sizeof(destination)), "aaaaaaaa");
    }
}

TEST(StreamCipherTest, DecryptRefusesWhenTheScratchArraysCouldNotBeAllocated)
{
    // 2 * INT_MAX bytes cannot be allocated in a 32-bit process.
    const Bytes key = FromText("too many rounds");
    // Twice INT_MAX is 4294967294, two short of 4 GiB. It still fits an unsigned 32-bit size, so
    // the request does not wrap round to a small one that could succeed. Construction itself has
    // to return normally, and the failure is looked for in Decrypt.
    StreamCipher cipher(key.data(), static_cast<DWORD>(key.size()), INT_MAX);
    const BYTE source[2] = {1, 2};
    BYTE destination[2] = {0xAA, 0xAA};
    EXPECT_FALSE(cipher.Decrypt(source, destination, sizeof(source)));
    EXPECT_EQ(ToHex(destination, sizeof(destination)), "aaaa");
}

} // namespace
