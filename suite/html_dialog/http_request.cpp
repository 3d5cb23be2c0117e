#include "suite/html_dialog/http_request.h"

#include <cstring>

#include "suite/base/ascii_text.h"

namespace raveldialog {

namespace {

std::string Trim(const std::string &text)
{
    size_t nBegin = text.find_first_not_of(" \t");
    if (nBegin == std::string::npos)
        return std::string();
    size_t nEnd = text.find_last_not_of(" \t");
    return text.substr(nBegin, nEnd - nBegin + 1);
}

// Stricter than HTTP's own token: capital letters only, so "get" or "M-SEARCH" is refused.
bool IsToken(const std::string &text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < 'A' || c > 'Z')
            return false;
    return true;
}

} // namespace

HttpParse ParseHttpHead(const std::string &buffer, HttpRequest *pRequest)
{
    size_t nHeaderEnd = buffer.find("\r\n\r\n");
    if (nHeaderEnd == std::string::npos)
        return buffer.size() > kHttpHeaderLimit ? HttpParse::Invalid : HttpParse::Incomplete;
    if (nHeaderEnd + 4 > kHttpHeaderLimit)
        return HttpParse::Invalid;

    HttpRequest request;
    size_t nLineEnd = buffer.find("\r\n");
    std::string line = buffer.substr(0, nLineEnd);
    size_t nFirstSpace = line.find(' ');
    size_t nSecondSpace = nFirstSpace == std::string::npos ? std::string::npos : line.find(' ', nFirstSpace + 1);
    if (nSecondSpace == std::string::npos || line.find(' ', nSecondSpace + 1) != std::string::npos)
        return HttpParse::Invalid;
    request.sMethod = line.substr(0, nFirstSpace);
    std::string target = line.substr(nFirstSpace + 1, nSecondSpace - nFirstSpace - 1);
    std::string version = line.substr(nSecondSpace + 1);
    if (!IsToken(request.sMethod) || (version != "HTTP/1.1" && version != "HTTP/1.0"))
        return HttpParse::Invalid;
    // Origin form only: no absolute addresses, no "*".
    if (target.empty() || target[0] != '/')
        return HttpParse::Invalid;
    for (char c : target)
        if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7F || c == '#')
            return HttpParse::Invalid;
    size_t nQuestion = target.find('?');
    request.sPath = target.substr(0, nQuestion);
    request.sQuery = nQuestion == std::string::npos ? std::string() : target.substr(nQuestion + 1);

    bool bLengthSeen = false;
    size_t nPos = nLineEnd + 2;
    while (nPos < nHeaderEnd + 2) {
        size_t nEnd = buffer.find("\r\n", nPos);
        std::string header = buffer.substr(nPos, nEnd - nPos);
        nPos = nEnd + 2;
        if (header.empty())
            break;
        size_t nColon = header.find(':');
        if (nColon == std::string::npos || nColon == 0)
            return HttpParse::Invalid;
        std::string name = header.substr(0, nColon);
        std::string value = Trim(header.substr(nColon + 1));
        if (ravelbase::EqualsNoCase(name, "transfer-encoding"))
            return HttpParse::Invalid; // bodies are never chunked here
        // The fields the server decides by, each at most once: two of them
        // could be read one way here and another way by a proxy.
        if (ravelbase::EqualsNoCase(name, "host")) {
            if (request.bHost)
                return HttpParse::Invalid;
            request.sHost = value;
            request.bHost = true;
        } else if (ravelbase::EqualsNoCase(name, "origin")) {
            if (request.bOrigin)
                return HttpParse::Invalid;
            request.sOrigin = value;
            request.bOrigin = true;
        } else if (ravelbase::EqualsNoCase(name, "content-type")) {
            if (!request.sContentType.empty())
                return HttpParse::Invalid;
            request.sContentType = value;
        } else if (ravelbase::EqualsNoCase(name, kSessionHeaderName)) {
            if (request.bSession)
                return HttpParse::Invalid;
            request.sSession = value;
            request.bSession = true;
        }
        if (ravelbase::EqualsNoCase(name, "content-length")) {
            if (bLengthSeen || value.empty() || value.size() > 6)
                return HttpParse::Invalid;
            size_t nLength = 0;
            for (char c : value) {
                if (c < '0' || c > '9')
                    return HttpParse::Invalid;
                nLength = nLength * 10 + static_cast<size_t>(c - '0');
            }
            if (nLength > kHttpBodyLimit)
                return HttpParse::Invalid;
            request.nContentLength = nLength;
            bLengthSeen = true;
        }
    }
    if (pRequest)
        *pRequest = request;
    return HttpParse::Complete;
}

HttpParse ParseHttpRequest(const std::string &buffer, HttpRequest *pRequest)
{
    HttpRequest request;
    HttpParse state = ParseHttpHead(buffer, &request);
    if (state != HttpParse::Complete)
        return state;
    // The search cannot fail here, as a Complete head contains the blank line. With a 60-byte head
    // and a declared length of 5, 64 bytes are Incomplete, 65 Complete and 66 Invalid. Without a
    // Content-Length the length is 0, and one body byte is already too many.
    size_t nBodyStart = buffer.find("\r\n\r\n") + 4;
    if (buffer.size() < nBodyStart + request.nContentLength)
        return HttpParse::Incomplete;
    // Bytes past the declared body would be a second request: one per connection.
    if (buffer.size() > nBodyStart + request.nContentLength)
        return HttpParse::Invalid;
    request.sBody = buffer.substr(nBodyStart, request.nContentLength);
    if (pRequest)
        *pRequest = request;
    return HttpParse::Complete;
}

std::string MediaType(const std::string &contentType)
{
    // "Text/HTML; charset=utf-8" becomes "text/html"; without a ';' the whole value is taken.
    std::string type = Trim(contentType.substr(0, contentType.find(';')));
    for (char &c : type)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return type;
}

} // namespace raveldialog
