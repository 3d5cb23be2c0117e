// Bare addresses of an address-list header (To, Cc, Bcc).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ravelhost {

// Appends the addresses of an unfolded address-list value: display names,
// comments and group names are dropped, "<addr>" gives addr, quoted strings
// may hold commas, "name: a@b, c@d;" gives its members. A bare entry that
// holds no "@" is a stray display name, not an address, and is dropped.
void AppendAddresses(std::string_view value, std::vector<std::string> &addresses);

} // namespace ravelhost
