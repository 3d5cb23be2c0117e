// The component's pieces on their own: the access token, the request
// parser, the texts handed to the page, the bridge's place in the page and
// the resource protocol's address form.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "access_token.h"
#include "bridge_page.h"
#include "http_request.h"
#include "json_text.h"
#include "vxp_resource.h"

namespace {

using namespace raveldialog;

TEST(AccessTokenTest, TokensAreFreshHexOf128Bits)
{
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        std::string token;
        ASSERT_TRUE(MakeAccessToken(&token));
        EXPECT_EQ(token.size(), 32u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        EXPECT_TRUE(seen.insert(token).second) << "token repeated: " << token;
    }
}

TEST(AccessTokenTest, OnlyTheWholeTokenMatches)
{
    const std::string token = "0123456789abcdef0123456789abcdef";
    struct
    {
        const char *pszCandidate;
        bool bMatch;
    } cases[] = {
        {"0123456789abcdef0123456789abcdef", true},
        {"0123456789abcdef0123456789abcdee", false}, // last character
        {"1123456789abcdef0123456789abcdef", false}, // first character
        {"0123456789ABCDEF0123456789ABCDEF", false}, // case counts
        {"0123456789abcdef0123456789abcde", false},  // one short
        {"0123456789abcdef0123456789abcdef0", false}, // one long
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AccessTokenMatches(token, c.pszCandidate, strlen(c.pszCandidate)), c.bMatch) << c.pszCandidate;
    EXPECT_FALSE(AccessTokenMatches(std::string(), "", 0)) << "an empty token matches nothing";
    EXPECT_FALSE(AccessTokenMatches(token, nullptr, 32));
}

TEST(HttpRequestTest, ParsesTheRequestLineAndWaitsForTheBody)
{
    HttpRequest request;
    ASSERT_EQ(ParseHttpRequest("POST /t/event?code=1001 HTTP/1.1\r\nHost: x\r\ncontent-length: 3\r\n\r\nabc",
                               &request),
              HttpParse::Complete);
    EXPECT_EQ(request.sMethod, "POST");
    EXPECT_EQ(request.sPath, "/t/event");
    EXPECT_EQ(request.sQuery, "code=1001");
    EXPECT_EQ(request.nContentLength, 3u);

    struct
    {
        std::string text;
        HttpParse expected;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n", HttpParse::Incomplete},
        {"POST /a HTTP/1.1\r\nContent-Length: 4\r\n\r\nab", HttpParse::Incomplete},
        {"GET / HTTP/1.0\r\n\r\n", HttpParse::Complete},
        {"GET http://127.0.0.1/ HTTP/1.1\r\n\r\n", HttpParse::Invalid}, // absolute form
        {"GET * HTTP/1.1\r\n\r\n", HttpParse::Invalid},
        {"GET / HTTP/2\r\n\r\n", HttpParse::Invalid},
        {"get / HTTP/1.1\r\n\r\n", HttpParse::Invalid},
        {"GET  / HTTP/1.1\r\n\r\n", HttpParse::Invalid},
        {"GET /a b HTTP/1.1\r\n\r\n", HttpParse::Invalid},
        {"GET /a\x01 HTTP/1.1\r\n\r\n", HttpParse::Invalid},
        {"HELLO\r\n\r\n", HttpParse::Invalid},
        {"GET / HTTP/1.1\r\nNoColon\r\n\r\n", HttpParse::Invalid},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", HttpParse::Invalid},
        {"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx", HttpParse::Invalid},
        {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", HttpParse::Invalid},
        {"POST / HTTP/1.1\r\nContent-Length: 4097\r\n\r\n", HttpParse::Invalid},
        {"GET / HTTP/1.1\r\nX: " + std::string(HttpHeaderLimit, 'a') + "\r\n\r\n", HttpParse::Invalid},
        {"GET / HTTP/1.1\r\nX: " + std::string(HttpHeaderLimit, 'a'), HttpParse::Invalid}, // no end in sight
    };
    for (const auto &c : cases)
        EXPECT_EQ(ParseHttpRequest(c.text, nullptr), c.expected) << c.text.substr(0, 60);
}

TEST(HttpRequestTest, QueryParametersArePercentDecoded)
{
    const std::string query = "name=Email%20Info&arg=-12&empty=&plus=a+b&utf=%C3%A9&bad=%4&bad2=%zz&name=second";
    struct
    {
        const char *pszName;
        bool bFound;
        const char *pszValue;
    } cases[] = {
        {"name", true, "Email Info"}, // the first of that name
        {"arg", true, "-12"},
        {"empty", true, ""},
        {"plus", true, "a b"},
        {"utf", true, "\xC3\xA9"},
        {"bad", false, ""},
        {"bad2", false, ""},
        {"missing", false, ""},
        {"nam", false, ""},
    };
    for (const auto &c : cases) {
        std::string value;
        EXPECT_EQ(QueryParameter(query, c.pszName, &value), c.bFound) << c.pszName;
        if (c.bFound) {
            EXPECT_EQ(value, c.pszValue) << c.pszName;
        }
    }
}

TEST(JsonTextTest, LiteralsAreAsciiAndCarryNoMarkup)
{
    struct
    {
        std::wstring text;
        const char *pszLiteral;
    } cases[] = {
        {L"", "\"\""},
        {L"plain text", "\"plain text\""},
        {L"quote \" and \\", "\"quote \\\" and \\\\\""},
        {L"<script>&'", "\"\\u003cscript\\u003e\\u0026\\u0027\""},
        {L"line\r\nbreak\t", "\"line\\u000d\\u000abreak\\u0009\""},
        {L"caf\u00e9 \u20ac", "\"caf\\u00e9 \\u20ac\""},
        {std::wstring(L"nul\0in", 6), "\"nul\\u0000in\""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(JsonStringLiteral(c.text.data(), c.text.size()), c.pszLiteral);
}

TEST(JsonTextTest, Utf8ValuesMustBeValid)
{
    std::wstring wide;
    ASSERT_TRUE(Utf8ToWide("Email\xC3\xA9", &wide));
    EXPECT_EQ(wide, L"Email\u00e9");
    EXPECT_FALSE(Utf8ToWide("\xC3", &wide));
    EXPECT_FALSE(Utf8ToWide("\xFF\xFE", &wide));
}

TEST(BridgePageTest, TheBridgeComesBeforeAnyScriptOfThePage)
{
    const std::string tag = "<script type=\"text/javascript\" src=\"bridge.js\"></script>";
    struct
    {
        std::string page;
        std::string served;
    } cases[] = {
        {"<!DOCTYPE html><html><head><title>x</title><script>a()</script></head></html>",
         "<!DOCTYPE html><html><head>" + tag + "<title>x</title><script>a()</script></head></html>"},
        {"<HTML><HEAD lang=\"en\">\r\n<script>a()</script>", "<HTML><HEAD lang=\"en\">" + tag + "\r\n<script>a()</script>"},
        {"<!doctype html><header>h</header><script>a()</script>",
         "<!doctype html>" + tag + "<header>h</header><script>a()</script>"},
        {"<script>a()</script>", tag + "<script>a()</script>"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(InjectBridge(c.page), c.served) << c.page;
}

TEST(VxpSourceTest, OnlyTheResourceFormIsAccepted)
{
    struct
    {
        const wchar_t *pszSource;
        bool bValid;
        const char *pszLibrary;
        const char *pszName;
    } cases[] = {
        {L"vxp://C:\\App\\Ravelpack.dll::config.ini", true, "C:\\App\\Ravelpack.dll", "config.ini"},
        {L"VXP://Z:\\PROGRA~1\\RAVE~4OF.DLL::Ravelgate.html", true, "Z:\\PROGRA~1\\RAVE~4OF.DLL", "Ravelgate.html"},
        {L"vxp://C:/App/Ravelpack.dll::config.ini", true, "C:/App/Ravelpack.dll", "config.ini"},
        {L"http://127.0.0.1/Ravelpack.dll::config.ini", false, "", ""},
        {L"file://C:\\App\\Ravelpack.dll::config.ini", false, "", ""},
        {L"res://C:\\App\\Ravelpack.dll/config.ini", false, "", ""},
        {L"vxp:C:\\App\\Ravelpack.dll::config.ini", false, "", ""},
        {L"vxp://", false, "", ""},
        {L"vxp://::config.ini", false, "", ""},
        {L"vxp://C:\\App\\Ravelpack.dll::", false, "", ""},
        {L"vxp://C:\\App\\Ravelpack.dll", false, "", ""},
        {L"vxp://C:\\App\\Ravelpack.dll:config.ini", false, "", ""},
        {L"vxp://C:\\App\\Ravelpack.dll::..\\config.ini", false, "", ""},
        {L"vxp://C:\\App\\Ravelpack.dll::sub/config.ini", false, "", ""},
        {L"vxp://C:\\App\\Ravelpack.dll::vxp://C:\\x.dll::y", false, "", ""},
        {L"vxp://\\\\server\\share\\Ravelpack.dll::config.ini", false, "", ""},
        {L"vxp://\\\\?\\C:\\Ravelpack.dll::config.ini", false, "", ""},
        {L"vxp://Ravelpack.dll::config.ini", false, "", ""},
        {L"vxp://http://example.org/x.dll::config.ini", false, "", ""},
        {L"vxp://C:\\App\\\u4e2d.dll::config.ini", false, "", ""}, // not in the code page
    };
    for (const auto &c : cases) {
        std::string library = "unchanged", name = "unchanged";
        HRESULT hr = ParseVxpSource(c.pszSource, &library, &name);
        EXPECT_EQ(SUCCEEDED(hr), c.bValid) << static_cast<const void *>(c.pszSource) << " case "
                                           << (&c - cases);
        if (c.bValid) {
            EXPECT_EQ(library, c.pszLibrary);
            EXPECT_EQ(name, c.pszName);
        } else {
            EXPECT_EQ(hr, E_INVALIDARG) << "case " << (&c - cases);
            EXPECT_TRUE(library.empty() && name.empty()) << "case " << (&c - cases);
        }
    }
    std::string library, name;
    EXPECT_EQ(ParseVxpSource(nullptr, &library, &name), E_INVALIDARG);
}

} // namespace
