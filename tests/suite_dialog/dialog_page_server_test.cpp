// The dialog's page server: only the holder of the launch token is served,
// requests that are not the page's own change nothing, idle floods and slow
// clients do not keep the page away, and reordered or long texts neither lie
// nor push the answers away.
#include "suite_dialog/dialog_component_fixture.h"

#include <thread>
#include <vector>

#include "common/screenshot.h"

namespace dialogtest {
namespace {

// The refused requests come first and the page is fetched last, on purpose. A launch token opens
// the page once, so the successful GET at the end also proves that none of the refusals used the
// token up. Moving that GET ahead of the table would turn the test into one of a spent token.
TEST_F(DialogComponentTest, OnlyTheHolderOfTheTokenIsServed)
{
    OpenDialog();
    EXPECT_EQ(m_token.size(), 32u);
    EXPECT_EQ(m_token.find_first_not_of("0123456789abcdef"), std::string::npos) << m_token;

    // What a person sees in the window meanwhile.
    wchar_t szHeadline[128] = {};
    GetDlgItemTextW(m_hWnd, 102, szHeadline, 128);
    EXPECT_STREQ(szHeadline, L"The alert is open in your browser.");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(m_hWnd, 101))) << "Open it again";

    // One digit at index 5 is changed, so the wrong token keeps the right length and alphabet and
    // only its value can give it away. An 'a' there becomes 'b' and anything else becomes 'a', so
    // the two tokens differ whatever was drawn.
    std::string wrong = m_token;
    wrong[5] = wrong[5] == 'a' ? 'b' : 'a';
    // Near misses around the one accepted form, a GET of the token between two slashes. They leave
    // out the token, alter it, shorten it to 31 digits, lengthen it to 33, drop the closing slash,
    // add a path, use another method or give the address in absolute form. Bridge calls below the
    // right token are refused too, since the token opens the page and nothing else.
    struct
    {
        const char *pszMethod;
        std::string target;
    } refused[] = {
        {"GET", "/"},
        {"GET", "/bridge.js"},
        {"GET", "/" + wrong + "/"},
        {"GET", "/" + wrong + "/bridge.js"},
        {"POST", "/" + wrong + "/property?name=EmailInformation"},
        {"POST", "/" + wrong + "/invoke?name=EmailInformation&method=GetProperty&arg=2002"},
        {"POST", "/" + wrong + "/event?code=1001"},
        {"GET", "/" + m_token},
        {"GET", "/" + m_token.substr(1) + "/"},
        {"GET", "/" + m_token + "x/"},
        {"GET", "/" + m_token + "/Ravelgate.html"},
        {"GET", "/" + m_token + "/.."},
        {"GET", "/" + m_token + "/./"},
        {"GET", "/" + m_token + "/bridge.js"},
        {"GET", "/" + m_token + "/invoke?name=EmailInformation&method=GetProperty&arg=2002"},
        {"POST", "/" + m_token + "/"},
        {"POST", "/" + m_token + "/event?code=1001"},
        {"PUT", "/" + m_token + "/event?code=1001"},
        {"GET", "http://127.0.0.1/" + m_token + "/"},
        {"GET", "/bridge/property"},
    };
    // Each refusal must look the same: 404, no body, no content type. A caller then cannot tell a
    // wrong token from a right token with a wrong path.
    for (const auto &r : refused) {
        HttpReply reply = Exchange(m_nPort, r.pszMethod, r.target);
        EXPECT_EQ(reply.nStatus, 404) << r.pszMethod << " " << r.target;
        EXPECT_EQ(reply.sBody, "") << r.target;
        EXPECT_EQ(reply.sHead.find("Content-Type"), std::string::npos) << r.target;
    }
    // These are sent as raw bytes because they are not ordinary requests: the first has no HTTP
    // request line, the second announces a chunked body. Both must end in the same 404 and leave
    // the server able to serve the page below.
    for (const char *pszRaw : {"HELLO\r\n\r\n", "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"}) {
        HttpReply reply = ExchangeRaw(m_nPort, pszRaw);
        EXPECT_EQ(reply.nStatus, 404) << pszRaw;
    }
    // A status of 404 does not show that nothing was done before the refusal. The table holds
    // property reads and answers with code 1001, and any that got through would have left a trace
    // in one of these two lists.
    EXPECT_TRUE(m_info->arguments.empty()) << "a request without the token reached the e-mail's texts";
    EXPECT_TRUE(m_sink->events.empty()) << "a request without the token answered";

    // None of that spent the token: the page is served to its holder.
    HttpReply page = Exchange(m_nPort, "GET", Target(""));
    ASSERT_EQ(page.nStatus, 200) << page.sHead;
    // The served page carries the session inside its script, so it must not stay in a cache, and
    // the policy denies every kind of load it does not expressly allow.
    EXPECT_NE(page.sHead.find("Content-Security-Policy: default-src 'none'"), std::string::npos) << page.sHead;
    EXPECT_NE(page.sHead.find("Cache-Control: no-store"), std::string::npos);
    EXPECT_EQ(page.sHead.find("Set-Cookie"), std::string::npos) << "the session is never a cookie";
    const std::string original = ReadBytes(ALERT_PAGE_SOURCE);
    const std::string session = SessionOfPage(page.sBody);
    ASSERT_EQ(session.size(), 32u);
    EXPECT_NE(session, m_token);
    const std::string tagStart = "<script type=\"text/javascript\">(function () {";
    size_t nTag = page.sBody.find(tagStart);
    ASSERT_NE(nTag, std::string::npos) << "no bridge in the served page";
    // The 9 is the length of the closing tag, which puts nTagEnd on the first byte after the
    // bridge. The bridge is then the range from nTag up to, but not including, nTagEnd.
    size_t nTagEnd = page.sBody.find("</script>", nTag) + 9;
    // With the bridge cut out, the two remaining pieces joined together must equal the page's
    // source byte for byte. Any other insertion or re-encoding by the server shows up here.
    EXPECT_EQ(page.sBody.substr(0, nTag) + page.sBody.substr(nTagEnd), original)
        << "the page was changed beyond the bridge";
    EXPECT_EQ(page.sBody.find(session, nTagEnd), std::string::npos) << "the session outside the bridge";
    EXPECT_LT(nTag, page.sBody.find("<script", nTag + 1)) << "the bridge must load first";
}

// Host checks on the page's address come first, while the token is still unspent, then the load,
// then calls that each depart from a proper one. The proper call at the end is the control: it
// shows that the refusals neither locked the bridge nor came from a bridge that refuses
// everything.
TEST_F(DialogComponentTest, RequestsThatAreNotThePagesOwnChangeNothing)
{
    OpenDialog();
    const std::string port = std::to_string(m_nPort);
    const std::string host = "Host: 127.0.0.1:" + port + "\r\n";
    // The page's address read under another host name (rebinding): refused,
    // and the token is not spent by it.
    const std::string otherHosts[] = {"evil.test:" + port, "localhost:" + port, "127.0.0.1", "127.0.0.1:1"};
    for (const std::string &other : otherHosts) {
        HttpReply reply =
            ExchangeRaw(m_nPort, "GET " + Target("") + " HTTP/1.1\r\nHost: " + other + "\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(reply.nStatus, 403) << other;
        EXPECT_EQ(reply.sBody.find("session"), std::string::npos) << other;
    }
    EXPECT_EQ(ExchangeRaw(m_nPort, "GET " + Target("") + " HTTP/1.1\r\nConnection: close\r\n\r\n").nStatus, 403)
        << "no Host at all";
    // This load succeeds only if the token survived the requests above. The session is handed out
    // with the page, so the session header below has to be built after this line.
    LoadPage();

    const std::string json = "application/json";
    const std::string answer = "{\"code\":1003}";
    // Builds the request by hand so that a case can leave out or falsify any header. Each header
    // passed in must bring its own line end. Content-Length is taken from the body: the answer
    // {"code":1003} gives 13, an empty body gives 0.
    auto post = [&](const std::string &path, const std::string &headers, const std::string &body) {
        return "POST " + path + " HTTP/1.1\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    };
    const std::string session = "X-Ravelgate-Session: " + m_session + "\r\n";
    const std::string typed = "Content-Type: application/json\r\n";
    // The expected status tells which check refuses. A wrong host, origin, session or content type
    // gives 403, an address or method the bridge does not have gives 404, and a proper call
    // without a code in its body gives 400. The two preflights differ only in their origin and get
    // 403 and 404, so the origin is judged before the address and method.
    struct
    {
        const char *pszCase;
        std::string request;
        int nStatus;
    } cases[] = {
        {"another host name", post("/bridge/event", "Host: evil.test:" + port + "\r\n" + session + typed, answer), 403},
        {"the host without the port", post("/bridge/event", "Host: 127.0.0.1\r\n" + session + typed, answer), 403},
        {"no host", post("/bridge/event", session + typed, answer), 403},
        {"another origin",
         post("/bridge/event", host + "Origin: http://evil.test:" + port + "\r\n" + session + typed, answer), 403},
        {"another port's origin",
         post("/bridge/event", host + "Origin: http://127.0.0.1:1\r\n" + session + typed, answer), 403},
        {"a sandboxed origin", post("/bridge/event", host + "Origin: null\r\n" + session + typed, answer), 403},
        {"no session", post("/bridge/event", host + typed, answer), 403},
        {"a wrong session",
         post("/bridge/event", host + "X-Ravelgate-Session: " + std::string(32, '0') + "\r\n" + typed, answer), 403},
        {"the launch token as session",
         post("/bridge/event", host + "X-Ravelgate-Session: " + m_token + "\r\n" + typed, answer), 403},
        {"a form",
         post("/bridge/event", host + session + "Content-Type: application/x-www-form-urlencoded\r\n", "code=1003"),
         403},
        {"plain text", post("/bridge/event", host + session + "Content-Type: text/plain\r\n", answer), 403},
        {"no content type", post("/bridge/event", host + session, answer), 403},
        {"the old address form", post(Target("event?code=1003"), host + session + typed, ""), 404},
        {"the code in the query", post("/bridge/event?code=1003", host + session + typed, ""), 400},
        {"a GET", "GET /bridge/event?code=1003 HTTP/1.1\r\n" + host + session + "\r\n", 404},
        {"a preflight",
         "OPTIONS /bridge/event HTTP/1.1\r\n" + host +
             "Origin: http://127.0.0.1:1\r\n"
             "Access-Control-Request-Method: POST\r\n\r\n",
         403},
        {"a preflight of the page's own origin",
         "OPTIONS /bridge/event HTTP/1.1\r\n" + host + "Origin: http://127.0.0.1:" + port +
             "\r\nAccess-Control-Request-Method: POST\r\n\r\n",
         404},
        {"a property read from another origin",
         post("/bridge/invoke", host + "Origin: http://127.0.0.1:1\r\n" + session + typed,
              "{\"name\":\"EmailInformation\",\"method\":\"GetProperty\",\"arg\":2002}"),
         403},
        {"a property read without the session",
         post("/bridge/invoke", host + typed,
              "{\"name\":\"EmailInformation\",\"method\":\"GetProperty\",\"arg\":2002}"),
         403},
    };
    for (const auto &c : cases) {
        HttpReply reply = ExchangeRaw(m_nPort, c.request);
        EXPECT_EQ(reply.nStatus, c.nStatus) << c.pszCase;
        // Browsers send a preflight before a script of another origin may send JSON or a header of
        // its own. Without an Access-Control-Allow header in the reply the browser holds the real
        // request back, so no reply may carry one, whatever its status.
        EXPECT_EQ(reply.sHead.find("Access-Control-Allow"), std::string::npos) << c.pszCase;
    }
    EXPECT_TRUE(m_sink->events.empty()) << "a request that was not the page's answered";
    EXPECT_TRUE(m_info->arguments.empty()) << "a request that was not the page's read the texts";

    // The page itself still answers, from its own origin.
    HttpReply own =
        CallBridge(m_nPort, "/bridge/event", m_session, "{\"code\":1001}", "Origin: http://127.0.0.1:" + port + "\r\n");
    EXPECT_EQ(own.nStatus, 204);
    ASSERT_EQ(m_sink->events.size(), 1u);
    // The refused calls carried code 1003 and this one 1001, so the single event is known to come
    // from the page's own call.
    EXPECT_EQ(m_sink->events[0].adwArgs[6], 1001u);
}

// Four threads keep 16 idle connections each, a fifth sends one byte at a time, and the test's own
// thread opens 200 more and then plays the page. The threads share three counters with the test by
// reference, so they must be joined before it returns.
TEST_F(DialogComponentTest, IdleFloodsAndSlowClientsDoNotKeepThePageAway)
{
    OpenDialog();
    // 64 idle connections that come back whenever they are dropped, one that
    // sends a byte a second, and more idle ones than the server has slots.
    volatile LONG bStop = 0;
    volatile LONG nDrops = 0;
    // Stays -1 until the server closes the slow connection, then holds the milliseconds that took.
    volatile LONG nSlowClosedAfter = -1;
    // Use no ASSERT in this test's body from here to the join. It would return at once, and
    // destroying a std::thread that was not joined ends the process. That is why the checks in
    // between are EXPECTs.
    std::vector<std::thread> attackers;
    for (int i = 0; i < 4; ++i) {
        attackers.emplace_back([&] {
            std::vector<SOCKET> sockets;
            DWORD tStart = GetTickCount();
            // The time limit ends the thread even if the flag is never raised, so the join cannot
            // wait for ever.
            while (!bStop && GetTickCount() - tStart < 60000) {
                while (sockets.size() < 16) {
                    SOCKET s = Connect(m_nPort);
                    if (s == INVALID_SOCKET)
                        break;
                    sockets.push_back(s);
                }
                // Any socket the server closed is opened again.
                for (size_t k = 0; k < sockets.size();) {
                    fd_set readable;
                    FD_ZERO(&readable);
                    FD_SET(sockets[k], &readable);
                    timeval now = {0, 0};
                    char c;
                    // With a zero timeout select only looks and does not wait. A readable socket
                    // whose recv gives 0 was closed by the server, and a negative result means it
                    // was reset; both count as a drop.
                    if (select(0, &readable, nullptr, nullptr, &now) == 1 && recv(sockets[k], &c, 1, 0) <= 0) {
                        closesocket(sockets[k]);
                        // The index stays put after an erase because the next socket moves into
                        // the gap: with k at 3, the former socket 4 is now socket 3. The outer
                        // loop then opens a replacement on its next round.
                        sockets.erase(sockets.begin() + static_cast<std::ptrdiff_t>(k));
                        InterlockedIncrement(&nDrops);
                    } else {
                        ++k;
                    }
                }
                Sleep(20);
            }
            for (SOCKET s : sockets)
                closesocket(s);
        });
    }
    attackers.emplace_back([&] {
        SOCKET s = Connect(m_nPort);
        if (s != INVALID_SOCKET) {
            // There is no blank line after the request line, so the request is never complete and
            // cannot spend the token the real page needs. The token alone has 32 characters, so at
            // one byte a second the text outlasts the 20-second limit below.
            const std::string text = "GET " + Target("") + " HTTP/1.1\r\n";
            DWORD tStart = GetTickCount();
            for (size_t k = 0; k < text.size() && !bStop && GetTickCount() - tStart < 20000; ++k) {
                if (send(s, &text[k], 1, 0) != 1) {
                    InterlockedExchange(&nSlowClosedAfter, static_cast<LONG>(GetTickCount() - tStart));
                    break;
                }
                // A closed connection shows when the next byte fails or a read ends.
                fd_set readable;
                FD_ZERO(&readable);
                FD_SET(s, &readable);
                // This wait of up to a second sets the slow pace and also notices a close as soon
                // as it happens, without waiting for a later send to fail.
                timeval second = {1, 0};
                char c;
                if (select(0, &readable, nullptr, nullptr, &second) == 1 && recv(s, &c, 1, 0) <= 0) {
                    InterlockedExchange(&nSlowClosedAfter, static_cast<LONG>(GetTickCount() - tStart));
                    break;
                }
            }
        }
        if (s != INVALID_SOCKET)
            closesocket(s);
    });
    std::vector<SOCKET> idle;
    for (size_t i = 0; i < 200; ++i) { // more than the server's slots
        SOCKET s = Connect(m_nPort);
        if (s != INVALID_SOCKET)
            idle.push_back(s);
    }
    // Gives the connections time to reach the server while this thread goes on taking the dialog's
    // messages.
    PumpFor(300);

    // Meanwhile the page loads and answers as usual.
    LoadPage();
    m_info->texts[2002] = L"subject";
    HttpReply subject =
        Call("/bridge/invoke", "{\"name\":\"EmailInformation\",\"method\":\"GetProperty\",\"arg\":2002}");
    EXPECT_EQ(subject.nStatus, 200);
    // Has to come before the answer below. An answer makes the server close its port, and
    // connections lost to that would be counted as drops of idle ones. The result is not checked
    // here because the counters are tested after the join.
    PumpUntil([&] { return nSlowClosedAfter >= 0 && nDrops >= 64; }, 10000);
    HttpReply answer = Call("/bridge/event", "{\"code\":1001}");
    EXPECT_EQ(answer.nStatus, 204);
    // The flood threads see the flag on their next round, the slow one after at most its
    // one-second wait, so the joins are short.
    InterlockedExchange(&bStop, 1);
    for (std::thread &t : attackers)
        t.join();
    for (SOCKET s : idle)
        closesocket(s);
    ASSERT_EQ(m_sink->events.size(), 1u);
    EXPECT_EQ(m_sink->events[0].adwArgs[6], 1001u);
    EXPECT_GE(nDrops, 64) << "idle connections were not dropped";
    EXPECT_GE(nSlowClosedAfter, 0) << "the slow client kept its connection";
    // The -1 of a connection that was never closed would pass this check, so the one before it is
    // needed as well.
    EXPECT_LT(nSlowClosedAfter, 5000) << "the slow client kept its connection for " << nSlowClosedAfter << " ms";
}

// The first browser start only opens the dialog; the button then starts a second one, which drives
// the page, answers and reports the texts and the layout it saw. Each case has its own dialog, but
// the sink and the texts are shared, so both are set anew at the top of the loop.
TEST_F(DialogComponentTest, ReorderingAndLongTextsNeitherLieNorPushTheAnswersAway)
{
    // If the override acted, the first subject would read "Invoice exe.pdf". Shown as a visible
    // mark it leaves the true order, with .exe at the end. The second is 4 + 3,996 characters of
    // wide letters with no space to break a line at, and only its first eight are compared.
    struct
    {
        const char *pszCase;
        std::wstring subject;
        std::wstring shownStart; // what the subject shows first
        const char *pszScreenshot;
    } cases[] = {
        {"right-to-left override", L"Invoice \u202Efdp.exe", L"Invoice [U+202E]fdp.exe", "page-override.png"},
        {"4,000 characters", std::wstring(L"Re: ") + std::wstring(3996, L'W'), L"Re: WWWW", "page-long.png"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pszCase);
        m_sink->events.clear();
        m_info->texts[2002] = c.subject;
        m_info->texts[2001] = L"one@example.org;two@example.org";
        m_info->texts[2003] = L"Body \u202Eeulav";
        m_info->texts[2004] = L"Too many recipients";
        OpenDialog();
        // The plan must be in place before the click, since the click starts the browser that
        // follows it.
        ASSERT_TRUE(WritePlan({{"mode", "drive"}, {"answer", "stop"}, {"screenshot", c.pszScreenshot}}));
        // Open it again, for the driver that answers this time.
        SendMessageW(GetDlgItem(m_hWnd, 101), BM_CLICK, 0, 0);
        DriverReport report;
        ASSERT_TRUE(WaitForReport(60000, true, &report)) << DriverLog();
        ASSERT_EQ(report.count("error"), 0u) << report["error"];
        std::wstring shown = FromUtf8(report["text.subject"]);
        EXPECT_EQ(shown.compare(0, c.shownStart.size(), c.shownStart), 0) << report["text.subject"].substr(0, 80);
        // Looks through the whole subject for the embedding, override and isolate characters,
        // their closing marks and the two direction marks, not just for the one the case put in.
        EXPECT_EQ(shown.find_first_of(L"\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069\u200E\u200F"),
                  std::wstring::npos)
            << "a reordering character was left to act";
        EXPECT_EQ(FromUtf8(report["text.body"]), L"Body [U+202E]eulav");
        EXPECT_EQ(report["event.status"], "204");
        ASSERT_EQ(m_sink->events.size(), 1u);
        EXPECT_EQ(m_sink->events[0].adwArgs[6], 1001u);

        // Everything that matters is in the 453 x 365 view, without scrolling the page.
        const std::string &layout = report["layout"];
        // Reads a number straight from the JSON text at the first place the key occurs. The 3
        // skips two quotes and the colon, so "width" moves on by 5 + 3 = 8 characters. A missing
        // key gives -1, which fails the comparisons below.
        auto number = [&](const std::string &key) {
            size_t nAt = layout.find("\"" + key + "\":");
            return nAt == std::string::npos ? -1.0 : std::atof(layout.c_str() + nAt + key.size() + 3);
        };
        ASSERT_FALSE(layout.empty());
        EXPECT_EQ(number("width"), 453);
        EXPECT_EQ(number("height"), 365);
        EXPECT_NE(layout.find("\"pageScrolls\":false"), std::string::npos) << layout;
        for (const char *pszId : {"reason", "subject", "recipients", "stop", "letgo", "allow"}) {
            size_t nBox = layout.find(std::string("\"") + pszId + "\":{");
            ASSERT_NE(nBox, std::string::npos) << pszId;
            // Both searches start at the element's own box, so the order of its keys does not
            // matter. The 9 here and the 6 for the top are the lengths of the quoted keys with
            // their colons. A box from 0 to 365 at most lies wholly within the view.
            size_t nBottom = layout.find("\"bottom\":", nBox);
            double bottom = std::atof(layout.c_str() + nBottom + 9);
            size_t nTop = layout.find("\"top\":", nBox);
            double top = std::atof(layout.c_str() + nTop + 6);
            EXPECT_GE(top, 0) << pszId;
            EXPECT_LE(bottom, 365) << pszId << " is out of sight: " << layout;
        }
        // Only the 4,000-character subject gets here; the other has 16. Its box must scroll by
        // itself, which keeps the whole text within reach while the page stays still and the
        // answers stay in view.
        if (c.subject.size() > 100) {
            EXPECT_NE(layout.find("\"subjectScrolls\":true"), std::string::npos) << "the whole subject is in a box";
        }
        EXPECT_NE(GetFileAttributesA((DriverFolder() + c.pszScreenshot).c_str()), INVALID_FILE_ATTRIBUTES);
        // Ends this case's dialog before the loop opens the next one in the same member.
        m_dialog.Reset();
    }
}

} // namespace
} // namespace dialogtest
