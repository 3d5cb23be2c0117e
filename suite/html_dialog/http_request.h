// The little of HTTP/1.1 that the page server reads: one request per
// connection, its request line and the length of its body.
#pragma once

#include <cstddef>
#include <string>

namespace raveldialog {

constexpr size_t HttpHeaderLimit = 8192; // request line and headers
constexpr size_t HttpBodyLimit = 4096;   // the bridge sends no body

struct HttpRequest
{
    std::string sMethod;
    std::string sPath;  // the target before '?', still percent-encoded
    std::string sQuery; // after '?', without it
    size_t nContentLength = 0;
};

enum class HttpParse
{
    Incomplete, // more bytes are needed
    Complete,   // headers and the whole body are in the buffer
    Invalid     // malformed, too large, or a form the server does not take
};

HttpParse ParseHttpRequest(const std::string &buffer, HttpRequest *pRequest);

// The percent-decoded value of one query parameter (the first of that
// name); false when absent or badly encoded.
bool QueryParameter(const std::string &query, const char *pszName, std::string *pValue);

} // namespace raveldialog
