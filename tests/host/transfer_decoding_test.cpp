/*
 * Checks the decoding of mail bodies by transfer encoding. A table drives DecodeTransfer through
 * quoted-printable, Base64 and identity input, including damaged text that must still give a
 * result. Separate tests cover the mapping from header names to encodings and a Base64 round trip
 * over all byte values, where the lenient and the strict decoder must disagree about line breaks.
 */
#include <gtest/gtest.h>

#include "suite/mail/transfer_decoding.h"

#include <ostream>
#include <string>

using namespace ravelmail;

namespace {

struct DecodingCase
{
    const char *pszName;
    TransferEncoding encoding;
    std::string input;
    std::string expected;
};

// Test names in CTest show the case, not its bytes.
void PrintTo(const DecodingCase &c, std::ostream *os)
{
    *os << c.pszName;
}

// Leftover Base64 characters show the bit arithmetic: in "SGVsbA" the last two carry 12 bits,
// enough for one more byte, giving "Hell"; in "SGVsb" the single one carries only 6 bits and is
// dropped, leaving "Hel". In quoted-printable, a bare LF that is not a soft break comes out as
// CRLF.
const DecodingCase kCases[] = {
    {"QpHexOctets", TransferEncoding::QuotedPrintable, "caf=E9 =3D ok", "caf\xE9 = ok"},
    {"QpLowerCaseHex", TransferEncoding::QuotedPrintable, "caf=e9", "caf\xE9"},
    {"QpSoftBreakCrlf", TransferEncoding::QuotedPrintable, "one=\r\ntwo\r\nthree", "onetwo\r\nthree"},
    {"QpSoftBreakLf", TransferEncoding::QuotedPrintable, "one=\ntwo\n", "onetwo\r\n"},
    {"QpSoftBreakWithPadding", TransferEncoding::QuotedPrintable, "one= \t\r\ntwo", "onetwo"},
    {"QpTrailingBlanksDropped", TransferEncoding::QuotedPrintable, "text  \r\nnext", "text\r\nnext"},
    {"QpEncodedTrailingBlankKept", TransferEncoding::QuotedPrintable, "text=20\r\n", "text \r\n"},
    {"QpBadEscapeKept", TransferEncoding::QuotedPrintable, "a=ZZb=4", "a=ZZb=4"},
    {"QpEscapeAtEndOfText", TransferEncoding::QuotedPrintable, "ab=4", "ab=4"},
    {"QpEscapedLineBreak", TransferEncoding::QuotedPrintable, "a=0D=0Ab", "a\r\nb"},
    {"Base64Plain", TransferEncoding::Base64, "SGVsbG8sIHdvcmxkIQ==", "Hello, world!"},
    {"Base64WithLineBreaks", TransferEncoding::Base64, "SGVs\r\nbG8s\nIHdv\r\ncmxk", "Hello, world"},
    {"Base64BadCharactersSkipped", TransferEncoding::Base64, "SGV*s#bG8\x01!", "Hello"},
    {"Base64StopsAtPadding", TransferEncoding::Base64, "SGk=SGk=", "Hi"},
    {"Base64IncompleteQuantum", TransferEncoding::Base64, "SGVsbA", "Hell"},
    {"Base64SingleLeftoverCharacterDropped", TransferEncoding::Base64, "SGVsb", "Hel"},
    {"IdentityUnchanged", TransferEncoding::Identity, "a=E9\r\n", "a=E9\r\n"},
};

class TransferDecodings : public testing::TestWithParam<DecodingCase>
{
};

TEST_P(TransferDecodings, Decode)
{
    const DecodingCase &c = GetParam();
    EXPECT_EQ(c.expected, DecodeTransfer(c.input, c.encoding));
}

INSTANTIATE_TEST_SUITE_P(TransferDecoding, TransferDecodings, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<DecodingCase> &info) {
                             return std::string(info.param.pszName);
                         });

TEST(TransferDecoding, EncodingNames)
{
    EXPECT_EQ(TransferEncoding::QuotedPrintable, TransferEncodingFromName(" Quoted-Printable "));
    EXPECT_EQ(TransferEncoding::Base64, TransferEncodingFromName("BASE64"));
    // Names that match neither decoder, the empty one included, fall back to Identity, so such a
    // body passes through unchanged.
    for (const char *pszName : {"7bit", "8bit", "binary", "x-uuencode", ""})
        EXPECT_EQ(TransferEncoding::Identity, TransferEncodingFromName(pszName)) << pszName;
}

TEST(TransferDecoding, Base64AllByteValues)
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    // Encoded here independently of the decoder.
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended over the
        // other bits of the group.
        unsigned long n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            n |= static_cast<unsigned char>(bytes[i + 2]);
        encoded += kAlphabet[(n >> 18) & 63];
        encoded += kAlphabet[(n >> 12) & 63];
        // 256 bytes are 85 groups of three plus one, so the last group holds only 0xFF and ends as
        // "/w==", which exercises the padding too.
        encoded += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
        encoded += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
        // A full line is 76 characters plus CRLF, 78 in all, so the remainder is 76 just when a
        // line has filled up: at size 76, then at 154.
        if (encoded.size() % 78 == 76)
            encoded += "\r\n";
    }
    EXPECT_EQ(bytes, DecodeBase64Lenient(encoded));
    std::string strict;
    EXPECT_FALSE(DecodeBase64Strict(encoded, strict)); // line breaks are no encoded-word text
}

} // namespace
