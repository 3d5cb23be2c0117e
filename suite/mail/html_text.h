// The text a person reads in an HTML body, for an e-mail whose only text
// is HTML: without it every such e-mail would reach the module with an
// empty body, and all of them would look alike to the similar-mail test.
#pragma once

#include <string>
#include <string_view>

namespace ravelmail {

// HTML in the ANSI code page to plain ANSI text: markup, comments and the
// content of script, style and head elements dropped, character references
// decoded (one the code page cannot hold becomes "?"), every run of white
// space one space, none at either end.
std::string HtmlToText(std::string_view html);

} // namespace ravelmail
