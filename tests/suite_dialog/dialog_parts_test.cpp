// The component's pieces on their own: the access token, the gate that
// turns a launch token into a page's session, the request parser, the
// texts handed to and read from the page, the bridge's place in the page
// and the resource protocol's address form.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "suite/html_dialog/access_token.h"
#include "suite/html_dialog/bridge_gate.h"
#include "suite/html_dialog/bridge_page.h"
#include "suite/html_dialog/http_request.h"
#include "suite/html_dialog/json_text.h"
#include "suite/html_dialog/vxp_resource.h"

namespace {

using namespace raveldialog;

// Four bits per hex character make 32 characters 128 bits. Each token goes into a set, so a repeat
// among the eight draws shows as a failed insert.
TEST(AccessTokenTest, TokensAreFreshHexOf128Bits)
{
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        std::string token;
        ASSERT_TRUE(MakeAccessToken(&token));
        EXPECT_EQ(token.size(), 32u);
        // The search finds no character outside the set when the token is pure lower-case hex, so
        // an upper-case digit fails too.
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        EXPECT_TRUE(seen.insert(token).second) << "token repeated: " << token;
    }
}

// The wrong candidates differ in one respect each: first character, last character, letter case or
// length. A comparison that stops early or looks at a prefix would let one of them through.
TEST(AccessTokenTest, OnlyTheWholeTokenMatches)
{
    const std::string token = "0123456789abcdef0123456789abcdef";
    struct
    {
        const char *pszCandidate;
        bool bMatch;
    } cases[] = {
        {"0123456789abcdef0123456789abcdef", true},
        {"0123456789abcdef0123456789abcdee", false},  // last character
        {"1123456789abcdef0123456789abcdef", false},  // first character
        {"0123456789ABCDEF0123456789ABCDEF", false},  // case counts
        {"0123456789abcdef0123456789abcde", false},   // one short
        {"0123456789abcdef0123456789abcdef0", false}, // one long
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AccessTokenMatches(token, c.pszCandidate, strlen(c.pszCandidate)), c.bMatch) << c.pszCandidate;
    // Two empty strings are equal in a plain comparison, so an empty expected token has to be
    // refused as a case of its own.
    EXPECT_FALSE(AccessTokenMatches(std::string(), "", 0)) << "an empty token matches nothing";
    // The length given is the right one, so a length check alone does not stop this call. The null
    // pointer must be caught before any byte is read.
    EXPECT_FALSE(AccessTokenMatches(token, nullptr, 32));
}

// Incomplete means more bytes may still finish the request, Invalid that no further bytes can. A
// reader that keeps receiving on Incomplete depends on that difference.
TEST(HttpRequestTest, ParsesTheRequestLineAndWaitsForTheBody)
{
    HttpRequest request;
    // The field name is in lower case here and in mixed case below, and both must be recognised.
    // The three bytes after the blank line match the announced length, hence Complete.
    ASSERT_EQ(ParseHttpRequest("POST /t/event?code=1001 HTTP/1.1\r\nHost: x\r\ncontent-length: 3\r\n\r\nabc", &request),
              HttpParse::Complete);
    EXPECT_EQ(request.sMethod, "POST");
    // The target is split at the question mark, which ends up in neither the path nor the query.
    EXPECT_EQ(request.sPath, "/t/event");
    EXPECT_EQ(request.sQuery, "code=1001");
    EXPECT_EQ(request.nContentLength, 3u);

    // In the second row four body bytes are announced and two are there, so the parser waits. The
    // row announcing 4097 has no body at all and is still Invalid: the length is judged from the
    // head, before any waiting. The last row never ends its head and would stay Incomplete for
    // ever without the header limit.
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
        {"GET / HTTP/1.1\r\nX: " + std::string(kHttpHeaderLimit, 'a') + "\r\n\r\n", HttpParse::Invalid},
        {"GET / HTTP/1.1\r\nX: " + std::string(kHttpHeaderLimit, 'a'), HttpParse::Invalid}, // no end in sight
    };
    // With a null request the parser gives its verdict alone. The text is cut to 60 characters
    // because two rows are longer than the header limit.
    for (const auto &c : cases)
        EXPECT_EQ(ParseHttpRequest(c.text, nullptr), c.expected) << c.text.substr(0, 60);
}

TEST(HttpRequestTest, TheDecidingFieldsAreReadOnceEach)
{
    HttpRequest request;
    // The host value has blanks on both sides that must be trimmed, and the field names come in
    // mixed case. The body is 13 bytes: seven up to the closing quote of the name, the colon, four
    // digits and the closing brace.
    ASSERT_EQ(ParseHttpRequest("POST /bridge/event HTTP/1.1\r\nhost:  127.0.0.1:80 \r\nORIGIN: http://127.0.0.1:80\r\n"
                               "Content-Type: Application/JSON; charset=utf-8\r\nx-ravelgate-session: abc\r\n"
                               "Content-Length: 13\r\n\r\n{\"code\":1001}",
                               &request),
              HttpParse::Complete);
    EXPECT_TRUE(request.bHost);
    EXPECT_EQ(request.sHost, "127.0.0.1:80");
    EXPECT_TRUE(request.bOrigin);
    EXPECT_EQ(request.sOrigin, "http://127.0.0.1:80");
    // The parameter after the semicolon is dropped and the rest put in lower case, so callers can
    // compare against one fixed spelling.
    EXPECT_EQ(MediaType(request.sContentType), "application/json");
    EXPECT_TRUE(request.bSession);
    EXPECT_EQ(request.sSession, "abc");
    EXPECT_EQ(request.sBody, "{\"code\":1001}");

    // The same object still holds the values of the first request, so the flags below also show
    // that a new parse resets them.
    ASSERT_EQ(ParseHttpRequest("GET / HTTP/1.1\r\n\r\n", &request), HttpParse::Complete);
    EXPECT_FALSE(request.bHost) << "absent is not empty";
    EXPECT_FALSE(request.bOrigin);
    EXPECT_FALSE(request.bSession);

    // Sent twice, a field could be read one way here and another elsewhere.
    for (const char *pszField : {"Host: a", "Origin: a", "Content-Type: a", "X-Ravelgate-Session: a"}) {
        // Both copies carry the same value, so even a harmless-looking repeat is refused.
        std::string text = std::string("GET / HTTP/1.1\r\n") + pszField + "\r\n" + pszField + "\r\n\r\n";
        EXPECT_EQ(ParseHttpRequest(text, nullptr), HttpParse::Invalid) << pszField;
    }
    // One request per connection: nothing may follow the body.
    EXPECT_EQ(ParseHttpRequest("POST / HTTP/1.1\r\nContent-Length: 1\r\n\r\nxGET / HTTP/1.1\r\n\r\n", nullptr),
              HttpParse::Invalid);
    // The head alone is enough to know who is asking.
    EXPECT_EQ(ParseHttpHead("POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nab", &request), HttpParse::Complete);
    // The same bytes give two answers: nine body bytes are announced and two have come, so the
    // head is complete while the request is not. A caller can decide on the head before the body
    // arrives.
    EXPECT_EQ(ParseHttpRequest("POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nab", nullptr), HttpParse::Incomplete);
}

// The parser takes a subset of JSON. Nested values, true, null, fractions and exponents are valid
// JSON, yet they are refused below.
TEST(JsonTextTest, CallObjectsAreFlatStringsAndWholeNumbers)
{
    JsonObject object;
    // The backslashes are doubled for the compiler; the parser sees single ones. The pair d83d
    // de00 is one character: 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, four bytes in UTF-8.
    ASSERT_TRUE(ParseJsonObject(" { \"name\" : \"Email\\u00e9 \\\"x\\\"\", \"arg\":-2002,\"n\":0,"
                                "\"s\":\"\\ud83d\\ude00\\/\\n\"} ",
                                &object));
    ASSERT_EQ(object.size(), 4u);
    // The flag says which member holds the value: the text for a string, the number otherwise.
    EXPECT_TRUE(object["name"].bString);
    EXPECT_EQ(object["name"].sText, "Email\xC3\xA9 \"x\"");
    EXPECT_FALSE(object["arg"].bString);
    EXPECT_EQ(object["arg"].nValue, -2002);
    EXPECT_EQ(object["n"].nValue, 0);
    EXPECT_EQ(object["s"].sText, "\xF0\x9F\x98\x80/\n");
    // The object still has four entries from the call above; a successful parse must replace them,
    // not add to them.
    ASSERT_TRUE(ParseJsonObject("{}", &object));
    EXPECT_TRUE(object.empty());

    const char *refused[] = {
        "",
        "code=1001", // a form
        "[1001]",
        "{\"code\":1001",   // unterminated
        "{\"code\":1001}x", // text after the object
        "{\"code\":1001,}",
        "{\"code\":1001,\"code\":1003}", // named twice
        "{\"code\":{\"x\":1}}",          // nested
        "{\"code\":[1001]}",
        "{\"code\":true}",
        "{\"code\":null}",
        "{\"code\":10.5}",
        "{\"code\":1e3}",
        "{\"code\":01001}",
        "{\"code\":1234567890123456}", // more digits than any call needs
        "{\"code\":-}",
        "{code:1001}",
        "{\"name\":\"a\\x\"}", // unknown escape
        "{\"name\":\"a\\u12\"}",
        "{\"name\":\"\\udc00\"}",  // a trail surrogate alone
        "{\"name\":\"\\ud800x\"}", // a lead surrogate alone
        "{\"name\":\"\xC3\"}",     // invalid UTF-8
        "{\"name\":\"a\tb\"}",     // a raw control character
    };
    // Just the result is checked, so this test promises nothing about what the object holds after
    // a refusal.
    for (const char *pszText : refused)
        EXPECT_FALSE(ParseJsonObject(pszText, &object)) << pszText;
}

// Follows one launch through the gate: NewLaunch gives a token, Load spends it for a session,
// Admits checks that session, and a second Load of the spent token locks the gate.
TEST(BridgeGateTest, ALaunchTokenOpensThePageOnceAndASecondLoadLocksTheGate)
{
    BridgeGate gate;
    std::string launch;
    UINT nLaunch = 0, nSpent = 0;
    ASSERT_TRUE(gate.NewLaunch(&launch, &nLaunch));
    ASSERT_EQ(launch.size(), kAccessTokenChars);
    std::string session;
    EXPECT_EQ(gate.Load("0123456789abcdef0123456789abcdef", kAccessTokenChars, &session, &nSpent), LaunchLoad::Unknown);
    EXPECT_FALSE(gate.IsLocked()) << "a guess is no replay";
    // Asking whether a launch is live does not spend it; the Load that follows still opens.
    EXPECT_TRUE(gate.IsLiveLaunch(launch.data(), launch.size()));
    ASSERT_EQ(gate.Load(launch.data(), launch.size(), &session, &nSpent), LaunchLoad::Opened);
    EXPECT_EQ(session.size(), kAccessTokenChars);
    EXPECT_NE(session, launch);
    EXPECT_FALSE(gate.IsLiveLaunch(launch.data(), launch.size())) << "the launch token is spent";
    EXPECT_TRUE(gate.Admits(session));
    EXPECT_FALSE(gate.Admits(launch)) << "the launch token is no session";
    EXPECT_FALSE(gate.Admits(std::string()));

    std::string again;
    // Spent tokens are remembered, which is how a replay is told from an unknown token. The replay
    // hands out no session and ends the one already open.
    EXPECT_EQ(gate.Load(launch.data(), launch.size(), &again, &nSpent), LaunchLoad::Replay);
    EXPECT_TRUE(again.empty());
    EXPECT_TRUE(gate.IsLocked());
    EXPECT_FALSE(gate.Admits(session)) << "a locked gate admits no session";
    // Locked for good: not even a new launch opens it again.
    std::string next;
    // NewLaunch still succeeds on a locked gate, so its result does not tell whether the token
    // will open anything.
    ASSERT_TRUE(gate.NewLaunch(&next, &nLaunch));
    EXPECT_EQ(gate.Load(next.data(), next.size(), &again, &nSpent), LaunchLoad::Unknown);
    EXPECT_FALSE(gate.Admits(again));
}

// Covers the order of replacement: a new launch displaces the unused launch at once, but the
// running session ends only when the new launch is loaded.
TEST(BridgeGateTest, ANewLaunchReplacesTheUnusedOneAndTheOldSession)
{
    BridgeGate gate;
    std::string first, second, session, later;
    UINT nFirst = 0, nSecond = 0, nThird = 0, nSpent = 0;
    ASSERT_TRUE(gate.NewLaunch(&first, &nFirst));
    ASSERT_TRUE(gate.NewLaunch(&second, &nSecond));
    EXPECT_NE(first, second);
    EXPECT_NE(nFirst, nSecond) << "each launch has a number of its own";
    // Replaced before anyone used it: simply unknown, no replay.
    EXPECT_EQ(gate.Load(first.data(), first.size(), &session, &nSpent), LaunchLoad::Unknown);
    EXPECT_FALSE(gate.IsLocked());
    ASSERT_EQ(gate.Load(second.data(), second.size(), &session, &nSpent), LaunchLoad::Opened);
    // The number lets a caller tell which launch was used without comparing tokens.
    EXPECT_EQ(nSpent, nSecond) << "the load names the launch it spent";

    // "Open it again": a new page, a new session, the old one ends.
    std::string third;
    ASSERT_TRUE(gate.NewLaunch(&third, &nThird));
    // If the new page never loads, the old one keeps working, because Load changes the session and
    // NewLaunch does not.
    EXPECT_TRUE(gate.Admits(session)) << "the open page goes on until the new one loads";
    ASSERT_EQ(gate.Load(third.data(), third.size(), &later, &nSpent), LaunchLoad::Opened);
    EXPECT_EQ(nSpent, nThird);
    EXPECT_FALSE(gate.Admits(session));
    EXPECT_TRUE(gate.Admits(later));
    // The earlier page's address loaded again is a replay.
    EXPECT_EQ(gate.Load(second.data(), second.size(), &session, &nSpent), LaunchLoad::Replay);
    EXPECT_FALSE(gate.Admits(later));

    // Clear takes off the lock and forgets the spent tokens. The third token was spent above and
    // would otherwise count as a replay; now it is unknown.
    gate.Clear();
    EXPECT_FALSE(gate.IsLocked());
    EXPECT_EQ(gate.Load(third.data(), third.size(), &session, &nSpent), LaunchLoad::Unknown)
        << "cleared tokens are gone";
}

TEST(JsonTextTest, LiteralsAreAsciiAndCarryNoMarkup)
{
    struct
    {
        // The row with a NUL is built with an explicit length of 6, counting the NUL. A plain wide
        // literal would end after three characters.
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

// Malformed input must fail the conversion rather than be replaced by a substitute character. C3
// is a lead byte with nothing after it, and FF cannot occur in UTF-8.
TEST(JsonTextTest, Utf8ValuesMustBeValid)
{
    std::wstring wide;
    ASSERT_TRUE(Utf8ToWide("Email\xC3\xA9", &wide));
    EXPECT_EQ(wide, L"Email\u00e9");
    EXPECT_FALSE(Utf8ToWide("\xC3", &wide));
    EXPECT_FALSE(Utf8ToWide("\xFF\xFE", &wide));
}

// Scripts run in document order, so the tag goes right after the opening head tag, else after the
// doctype, else at the very start. Text before the doctype would put browsers into quirks mode.
TEST(BridgePageTest, TheBridgeComesBeforeAnyScriptOfThePage)
{
    const std::string tag = "<script>bridge()</script>";
    // The third row has a header element, which begins with the same letters as head. The tag name
    // has to be matched whole, or the bridge would land inside that element.
    struct
    {
        std::string page;
        std::string served;
    } cases[] = {
        {"<!DOCTYPE html><html><head><title>x</title><script>a()</script></head></html>",
         "<!DOCTYPE html><html><head>" + tag + "<title>x</title><script>a()</script></head></html>"},
        {"<HTML><HEAD lang=\"en\">\r\n<script>a()</script>",
         "<HTML><HEAD lang=\"en\">" + tag + "\r\n<script>a()</script>"},
        {"<!doctype html><header>h</header><script>a()</script>",
         "<!doctype html>" + tag + "<header>h</header><script>a()</script>"},
        {"<script>a()</script>", tag + "<script>a()</script>"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(InjectBridge(c.page, tag), c.served) << c.page;
}

TEST(BridgePageTest, TheSessionGoesIntoTheScriptAndNowhereElse)
{
    const std::string session = "0123456789abcdef0123456789abcdef";
    std::string tag = BridgeScriptTag(session);
    ASSERT_EQ(tag.compare(0, 8, "<script "), 0) << tag.substr(0, 40);
    // The assertion above stops the test on an empty tag, for which this subtraction would wrap
    // around.
    EXPECT_EQ(tag.compare(tag.size() - 9, 9, "</script>"), 0);
    size_t nAt = tag.find(session);
    ASSERT_NE(nAt, std::string::npos);
    EXPECT_EQ(tag.find(session, nAt + 1), std::string::npos) << "written once";
    // These checks look for literal text, so renaming the variable in the script breaks them even
    // when the behaviour stays the same.
    EXPECT_NE(tag.find("'X-Ravelgate-Session', session"), std::string::npos) << "sent as the header field";
    EXPECT_NE(tag.find("removeChild(self)"), std::string::npos) << "the script leaves the document";
    // Cookies and local storage outlive the page, while the session is meant to stay within the
    // script.
    EXPECT_EQ(tag.find("cookie"), std::string::npos);
    EXPECT_EQ(tag.find("localStorage"), std::string::npos);
    // Only hexadecimal can go into the literal.
    for (const char *pszBad : {"", "0123456789abcdef0123456789abcde'", "</script><script>x()</script>", "ABCDEF"})
        EXPECT_EQ(BridgeScriptTag(pszBad), "") << pszBad;
}

// The accepted form is the scheme in any letter case, a library path starting at a drive letter, a
// double colon and a plain name. Slashes of either kind may stand in the path but not in the name;
// network, device and relative paths are refused.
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
        // Both strings start with a marker text, so the check in the refused branch shows that a
        // failure empties them instead of leaving them alone.
        std::string library = "unchanged", name = "unchanged";
        HRESULT hr = ParseVxpSource(c.pszSource, &library, &name);
        // A narrow stream cannot print wide text, so the address is shown and the row number
        // identifies the case. That number is a pointer difference and needs the loop to run by
        // reference.
        EXPECT_EQ(SUCCEEDED(hr), c.bValid) << static_cast<const void *>(c.pszSource) << " case " << (&c - cases);
        if (c.bValid) {
            EXPECT_EQ(library, c.pszLibrary);
            EXPECT_EQ(name, c.pszName);
        } else {
            // Any failure code would pass the check above; this one pins down which code callers
            // get.
            EXPECT_EQ(hr, E_INVALIDARG) << "case " << (&c - cases);
            EXPECT_TRUE(library.empty() && name.empty()) << "case " << (&c - cases);
        }
    }
    std::string library, name;
    EXPECT_EQ(ParseVxpSource(nullptr, &library, &name), E_INVALIDARG);
}

} // namespace
