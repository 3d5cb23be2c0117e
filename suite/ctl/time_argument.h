// The TIME of "--at TIME": when the e-mail is taken to leave.
#pragma once

#include <cstdint>
#include <string>

namespace ravelctl {

// "now", seconds since 1970, "YYYY-MM-DD HH:MM:SS" or "YYYY-MM-DDTHH:MM:SS"
// (UTC, a trailing Z allowed), or an RFC 5322 date. False for anything else.
bool ParseTimeArgument(const std::string &text, int32_t *ptUtc);

} // namespace ravelctl
