#include "http_request.h"

#include <cstring>

namespace raveldialog {

namespace {

bool EqualsNoCase(const std::string &a, const char *b)
{
    size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::string Trim(const std::string &text)
{
    size_t nBegin = text.find_first_not_of(" \t");
    if (nBegin == std::string::npos)
        return std::string();
    size_t nEnd = text.find_last_not_of(" \t");
    return text.substr(nBegin, nEnd - nBegin + 1);
}

bool IsToken(const std::string &text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < 'A' || c > 'Z')
            return false;
    return true;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool PercentDecode(const std::string &text, std::string *pDecoded)
{
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            decoded.push_back(' ');
        } else if (c == '%') {
            if (i + 2 >= text.size())
                return false;
            int hi = HexValue(text[i + 1]);
            int lo = HexValue(text[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            decoded.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            decoded.push_back(c);
        }
    }
    *pDecoded = decoded;
    return true;
}

} // namespace

HttpParse ParseHttpRequest(const std::string &buffer, HttpRequest *pRequest)
{
    size_t nHeaderEnd = buffer.find("\r\n\r\n");
    if (nHeaderEnd == std::string::npos)
        return buffer.size() > HttpHeaderLimit ? HttpParse::Invalid : HttpParse::Incomplete;
    if (nHeaderEnd + 4 > HttpHeaderLimit)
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
        if (EqualsNoCase(name, "transfer-encoding"))
            return HttpParse::Invalid; // bodies are never chunked here
        if (EqualsNoCase(name, "content-length")) {
            if (bLengthSeen || value.empty() || value.size() > 6)
                return HttpParse::Invalid;
            size_t nLength = 0;
            for (char c : value) {
                if (c < '0' || c > '9')
                    return HttpParse::Invalid;
                nLength = nLength * 10 + static_cast<size_t>(c - '0');
            }
            if (nLength > HttpBodyLimit)
                return HttpParse::Invalid;
            request.nContentLength = nLength;
            bLengthSeen = true;
        }
    }
    if (buffer.size() < nHeaderEnd + 4 + request.nContentLength)
        return HttpParse::Incomplete;
    if (pRequest)
        *pRequest = request;
    return HttpParse::Complete;
}

bool QueryParameter(const std::string &query, const char *pszName, std::string *pValue)
{
    if (!pszName || !pValue)
        return false;
    size_t nNameLength = std::strlen(pszName);
    size_t nPos = 0;
    while (nPos <= query.size()) {
        size_t nEnd = query.find('&', nPos);
        if (nEnd == std::string::npos)
            nEnd = query.size();
        std::string pair = query.substr(nPos, nEnd - nPos);
        size_t nEquals = pair.find('=');
        std::string name = pair.substr(0, nEquals);
        if (name.size() == nNameLength && name.compare(0, nNameLength, pszName) == 0) {
            std::string raw = nEquals == std::string::npos ? std::string() : pair.substr(nEquals + 1);
            return PercentDecode(raw, pValue);
        }
        nPos = nEnd + 1;
    }
    return false;
}

} // namespace raveldialog
