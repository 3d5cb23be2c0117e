// The little of HTTP/1.1 that the page server reads: one request per
// connection, its request line, the few header fields the server decides
// by, and its body.
#pragma once

#include <cstddef>
#include <string>

namespace raveldialog {

constexpr size_t kHttpHeaderLimit = 8192; // request line and headers
constexpr size_t kHttpBodyLimit = 4096;   // the bridge's calls are a few bytes of JSON

// The header field that carries the page's session secret.
constexpr const char *kSessionHeaderName = "X-Ravelgate-Session";

struct HttpRequest
{
    std::string sMethod;
    std::string sPath;  // the target before '?', still percent-encoded
    std::string sQuery; // after '?', without it
    size_t nContentLength = 0;
    // Header fields as sent, trimmed; a field sent twice makes the request invalid.
    std::string sHost;
    bool bHost = false;
    std::string sOrigin;
    bool bOrigin = false;
    std::string sContentType;
    std::string sSession;
    bool bSession = false;
    std::string sBody;
};

enum class HttpParse
{
    Incomplete, // more bytes are needed
    Complete,   // headers and the whole body are in the buffer
    Invalid     // malformed, too large, or a form the server does not take
};

HttpParse ParseHttpRequest(const std::string &buffer, HttpRequest *pRequest);

// The request line and headers alone: Complete once they are all in the
// buffer and valid, whether or not the body has come (sBody stays empty).
HttpParse ParseHttpHead(const std::string &buffer, HttpRequest *pRequest);

// The media type of a Content-Type value, lower-case, without parameters.
std::string MediaType(const std::string &contentType);

} // namespace raveldialog
