// Header texts with encoded words ("=?charset?B|Q?text?=") decoded to the
// ANSI code page, or to UTF-8 where it falls short.
#pragma once

#include <string>
#include <string_view>

namespace ravelmail {

// Decodes every well-formed encoded word of an unfolded header value and
// converts it from its charset; white space between two adjacent encoded
// words is dropped. A word with an unknown encoding or a bad B or Q text
// stays as written. Text outside encoded words is taken as raw header text.
// A text with a character the ANSI code page lacks is given whole in UTF-8
// (see charset.h).
std::string DecodeHeaderText(std::string_view value);

} // namespace ravelmail
