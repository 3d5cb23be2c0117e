// The Date header of a message as a 32-bit UTC time.
#pragma once

#include <cstdint>
#include <string_view>

namespace ravelmail {

// Parses an RFC 5322 date-time, obsolete forms included (comments, two- and
// three-digit years, zone names, military zone letters), to seconds since
// 1970 UTC. False for anything else and for times outside a signed 32-bit
// time_t.
bool ParseMailDate(std::string_view value, int32_t &tUtc);

} // namespace ravelmail
