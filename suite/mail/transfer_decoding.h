// Content-Transfer-Encodings of MIME bodies and the B and Q encodings of
// header encoded words.
#pragma once

#include <string>
#include <string_view>

namespace ravelmail {

enum class TransferEncoding
{
    Identity, // 7bit, 8bit, binary, and anything unknown
    QuotedPrintable,
    Base64
};

TransferEncoding TransferEncodingFromName(std::string_view name);

// Quoted-printable body text: "=XX" octets, soft line breaks ("=" at the end
// of a line, transport padding allowed after it), trailing white space of
// lines dropped. A "=" that starts no valid escape stays as it is.
std::string DecodeQuotedPrintable(std::string_view text);

// Base64 body text: characters outside the alphabet (line breaks, stray
// bytes) are skipped, decoding ends at the first "=".
std::string DecodeBase64Lenient(std::string_view text);

// Base64 of an encoded word: false unless the text is nothing but alphabet
// characters with correct padding.
bool DecodeBase64Strict(std::string_view text, std::string &out);

// Q encoding of an encoded word ("_" is a space); false on a bad escape.
bool DecodeQEncoding(std::string_view text, std::string &out);

std::string DecodeTransfer(std::string_view content, TransferEncoding encoding);

} // namespace ravelmail
