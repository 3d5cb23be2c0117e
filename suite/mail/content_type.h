// The Content-Type field of a message or a MIME part.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ravelmail {

struct ContentType
{
    std::string type;                                            // lower-case, e.g. "multipart"
    std::string subtype;                                         // lower-case, e.g. "alternative"
    std::vector<std::pair<std::string, std::string>> parameters; // names lower-case

    // The parameter's value, or empty when absent.
    std::string Parameter(std::string_view name) const;
};

// Parses "type/subtype; name=value; name=\"quoted\"" with comments. False
// when the value has no valid type/subtype.
bool ParseContentType(std::string_view value, ContentType &contentType);

} // namespace ravelmail
