// Bare addresses of an address-list header (To, Cc, Bcc).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ravelmail {

// No more addresses than this fit in a mail item's 4095 bytes (each takes at
// least two with its separator); later ones are counted, not kept.
constexpr size_t kMaxKeptAddresses = 2048;

// Appends the addresses of an unfolded address-list value while addresses
// holds fewer than nMaxKept: display names, comments and group names are
// dropped, "<addr>" gives addr, quoted strings may hold commas,
// "name: a@b, c@d;" gives its members. A bare entry that holds no "@" is a
// stray display name, not an address, and is dropped. Returns the number of
// addresses in value, kept or not.
size_t AppendAddresses(std::string_view value, std::vector<std::string> &addresses,
                       size_t nMaxKept = kMaxKeptAddresses);

} // namespace ravelmail
