// The secret part of a dialog's page address: whoever holds it may read the
// dialog's properties and answer it, nobody else.
#pragma once

#include <cstddef>
#include <string>

namespace raveldialog {

constexpr size_t kAccessTokenBytes = 16; // 128 bits
constexpr size_t kAccessTokenChars = kAccessTokenBytes * 2;

// A new token as lower-case hexadecimal, from the system's cryptographic
// random source; false when that source is not available.
bool MakeAccessToken(std::string *pToken);

// Whether the candidate equals the token; the time taken depends only on
// the lengths, never on where the texts differ.
bool AccessTokenMatches(const std::string &token, const char *pCandidate, size_t cchCandidate);

} // namespace raveldialog
