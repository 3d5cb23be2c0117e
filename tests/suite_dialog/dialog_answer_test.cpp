// The bridge's calls on the dialog's thread and the answer: it reaches the
// sink once, racing answers give one event, closing the window or releasing
// the dialog gives back the window, the port and the references.
#include "suite_dialog/dialog_component_fixture.h"

#include <thread>
#include <vector>

namespace dialogtest {
namespace {

// Properties are set on the dialog, then read back as the page would, over HTTP. The first cases
// cover property reads, the rest calls on the object behind EmailInformation.
TEST_F(DialogComponentTest, TheBridgeReadsThePropertiesOnTheDialogsThread)
{
    m_info->texts[2002] = L"<b>\"Hi\"</b> caf\u00e9";
    m_info->texts[2003] = L"line one\r\nline two";
    m_info->texts[2004] = L""; // a null string
    OpenDialog();
    VARIANT plain;
    VariantInit(&plain);
    V_VT(&plain) = VT_BSTR;
    V_BSTR(&plain) = SysAllocString(L"hello");
    ScopedBstr plainName(SysAllocString(L"Plain"));
    ASSERT_EQ(m_dialog->SetProperty(plainName.Get(), plain), S_OK);
    // The string is freed before the page asks for it, so the "hello" expected below can only come
    // from a copy.
    VariantClear(&plain); // the component keeps its own copy
    VARIANT number;
    VariantInit(&number);
    V_VT(&number) = VT_I4;
    // A number comes back as text: the reply expected is "42" in quotes.
    V_I4(&number) = 42;
    ScopedBstr numberName(SysAllocString(L"Number"));
    ASSERT_EQ(m_dialog->SetProperty(numberName.Get(), number), S_OK);

    LoadPage();
    const char *const Property = "/bridge/property";
    const char *const Invoke = "/bridge/invoke";
    // A request that is well formed but names something not to be had gets 404, and one that
    // cannot be understood gets 400. The argument 99999999999 is in the second group because it
    // does not fit in 32 bits.
    struct
    {
        const char *pszPath;
        std::string json;
        int nStatus;
        const char *pszBody;
    } cases[] = {
        {Property, "{\"name\":\"EmailInformation\"}", 200, "{\"object\":true}"},
        {Property, "{\"name\":\"Plain\"}", 200, "{\"value\":\"hello\"}"},
        {Property, "{\"name\":\"Number\"}", 200, "{\"value\":\"42\"}"},
        {Property, "{\"name\":\"Missing\"}", 404, ""},
        {Property, "{}", 400, ""},
        {Property, "{\"name\":\"\"}", 400, ""},
        {Property, "{\"name\":7}", 400, ""},
        {Property, "name=Plain", 400, ""},
        {Invoke, "{\"name\":\"EmailInformation\",\"method\":\"GetProperty\",\"arg\":2002}", 200,
         "{\"value\":\"\\u003cb\\u003e\\\"Hi\\\"\\u003c/b\\u003e caf\\u00e9\"}"},
        {Invoke, "{\"name\":\"EmailInformation\",\"method\":\"GetProperty\",\"arg\":2003}", 200,
         "{\"value\":\"line one\\u000d\\u000aline two\"}"},
        {Invoke, "{\"name\":\"EmailInformation\",\"method\":\"GetProperty\",\"arg\":2004}", 200, "{\"value\":\"\"}"},
        {Invoke, "{\"name\":\"EmailInformation\",\"method\":\"GetProperty\",\"arg\":2000}", 404,
         ""}, // the object refuses it
        {Invoke, "{\"name\":\"EmailInformation\",\"method\":\"SetProperty\",\"arg\":2002}", 404, ""},
        {Invoke, "{\"name\":\"Plain\",\"method\":\"GetProperty\",\"arg\":2002}", 404, ""},
        {Invoke, "{\"name\":\"EmailInformation\",\"method\":\"GetProperty\",\"arg\":\"2002\"}", 400, ""},
        {Invoke, "{\"name\":\"EmailInformation\",\"method\":\"GetProperty\",\"arg\":99999999999}", 400, ""},
        {Invoke, "{\"name\":\"EmailInformation\",\"method\":\"GetProperty\"}", 400, ""},
    };
    for (const auto &c : cases) {
        HttpReply reply = Call(c.pszPath, c.json);
        EXPECT_EQ(reply.nStatus, c.nStatus) << c.json;
        EXPECT_EQ(reply.sBody, c.pszBody) << c.json;
    }
    // Lists the calls let through, in order. SetProperty, the call on the plain string and the
    // malformed requests must have been stopped before the object; 2000 got there and was refused
    // by it.
    EXPECT_EQ(m_info->arguments, (std::vector<LONG>{2002, 2003, 2004, 2000})) << "what reached the object";
    for (DWORD dwThread : m_info->threads)
        EXPECT_EQ(dwThread, GetCurrentThreadId()) << "the object was called off the dialog's thread";
    EXPECT_TRUE(m_sink->events.empty());
}

TEST_F(DialogComponentTest, TheAnswerReachesTheSinkOnceAndThePortCloses)
{
    // The negative code checks that the sign survives the way through JSON: -7 arrives as the
    // DWORD 4294967289.
    struct
    {
        const char *pszCode;
        DWORD dwCode;
    } cases[] = {{"1001", 1001}, {"1003", 1003}, {"-7", static_cast<DWORD>(-7)}};
    for (const auto &c : cases) {
        // The sink outlives the dialogs of this loop, so the events of the round before must go,
        // or the count of one would fail.
        m_sink->events.clear();
        OpenDialog();
        LoadPage();
        HttpReply answer = Call("/bridge/event", std::string("{\"code\":") + c.pszCode + "}");
        EXPECT_EQ(answer.nStatus, 204) << c.pszCode;
        // ASSERT, because the first event is read next.
        ASSERT_EQ(m_sink->events.size(), 1u) << c.pszCode;
        const RecordingSink::Event &event = m_sink->events[0];
        EXPECT_EQ(event.adwArgs[6], c.dwCode) << "the seventh argument is the answer";
        // Every index but 6, which holds the answer.
        for (int i : {0, 1, 2, 3, 4, 5, 7})
            EXPECT_EQ(event.adwArgs[i], 0u) << "argument " << i + 1;
        EXPECT_EQ(event.dwThread, GetCurrentThreadId()) << "the sink was called off the dialog's thread";

        // The port need not be closed at the moment the reply arrives, so this waits up to five
        // seconds and keeps the thread's messages moving meanwhile.
        EXPECT_TRUE(PumpUntil([&] { return !PortAccepts(m_nPort); }, 5000)) << "the port stayed open";
        HttpReply second = Call("/bridge/event", "{\"code\":1002}");
        EXPECT_FALSE(second.bConnected);
        EXPECT_EQ(m_sink->events.size(), 1u) << "a second answer was taken";
        wchar_t szHeadline[128] = {};
        GetDlgItemTextW(m_hWnd, 102, szHeadline, 128);
        EXPECT_STREQ(szHeadline, L"Your answer has been given.");
        // Released before the next round opens its own dialog.
        m_dialog.Reset();
    }
}

TEST_F(DialogComponentTest, AnswersRacingOnTwoConnectionsGiveOneEvent)
{
    OpenDialog();
    LoadPage();
    const std::string body = "{\"code\":1001}";
    // Written out by hand because the senders use bare sockets on their own threads.
    // Content-Length must match the body, and the session value is the one known once the page is
    // loaded.
    const std::string request = "POST /bridge/event HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_nPort) +
                                "\r\nContent-Type: application/json\r\nX-Ravelgate-Session: " + m_session +
                                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // Sized before the threads start and not changed afterwards, so the pointers they hold stay
    // valid. Each thread writes to its own element, so no lock is needed.
    std::vector<HttpReply> replies(2);
    std::vector<std::thread> senders;
    volatile LONG nDone = 0;
    for (HttpReply &reply : replies)
        senders.emplace_back([&, pReply = &reply] {
            // Each on its own connection, both queued before the dialog's
            // thread serves either.
            *pReply = HttpReply();
            SOCKET s = Connect(m_nPort);
            if (s != INVALID_SOCKET) {
                pReply->bConnected = true;
                send(s, request.data(), static_cast<int>(request.size()), 0);
                char buffer[512];
                int n;
                std::string text;
                // Reads until the other side closes the connection, so a sender finishes only when
                // the dialog has dealt with it.
                while ((n = recv(s, buffer, sizeof(buffer), 0)) > 0)
                    text.append(buffer, static_cast<size_t>(n));
                // In "HTTP/1.1 204" the status is the three characters from offset 9, so at least
                // 12 are needed. With fewer the sender has no status to report.
                if (text.size() >= 12)
                    pReply->nStatus = std::atoi(text.substr(9, 3).c_str());
            }
            closesocket(s);
            // Counted last, after the reply is filled in, so a count of two means both results are
            // there.
            InterlockedIncrement(&nDone);
        });
    Sleep(300); // the dialog's thread serves nothing meanwhile
    // This thread has to pump while it waits, because it is the one that serves the requests.
    // Joining the senders at once would block it, and they would wait for replies that could not
    // come.
    EXPECT_TRUE(PumpUntil([&] { return nDone == 2; }, 20000));
    for (std::thread &t : senders)
        t.join();
    EXPECT_EQ(m_sink->events.size(), 1u);
    int nAccepted = 0;
    // The loser may be told 409, or find its connection closed without a reply once the first
    // answer has shut the port, which shows as 0. Which of the two senders wins is left open.
    for (const HttpReply &reply : replies) {
        if (reply.nStatus == 204)
            ++nAccepted;
        else
            EXPECT_TRUE(reply.nStatus == 409 || reply.nStatus == 0) << reply.nStatus;
    }
    EXPECT_EQ(nAccepted, 1);
}

TEST_F(DialogComponentTest, ClosingTheWindowReportsNoAnswerAndClosesThePort)
{
    OpenDialog();
    // SendMessageW returns only after the window has handled the message, so the checks below need
    // no pumping or waiting.
    SendMessageW(m_hWnd, WM_CLOSE, 0, 0);
    ASSERT_EQ(m_sink->events.size(), 1u);
    // Closing still gives the sink an event, with a code of its own in the place of the answer.
    EXPECT_EQ(m_sink->events[0].adwArgs[6], static_cast<DWORD>(AlertNoAnswer));
    EXPECT_FALSE(IsWindow(m_hWnd));
    EXPECT_FALSE(PortAccepts(m_nPort));
    // The dialog object is still held after its window is gone, and letting go of it must not
    // report the end again.
    m_dialog.Reset();
    EXPECT_EQ(m_sink->events.size(), 1u) << "the release reported a second end";
}

TEST_F(DialogComponentTest, ReleasingTheDialogTakesTheWindowPortAndReferences)
{
    OpenDialog();
    // Shows that the port was open to begin with; otherwise finding it closed afterwards would
    // prove nothing.
    ASSERT_TRUE(PortAccepts(m_nPort));
    // More than one, because the open dialog holds references besides the test's own. After the
    // release the count must be back at exactly one.
    EXPECT_GT(m_sink->References(), 1);
    EXPECT_GT(m_info->References(), 1);
    m_dialog.Reset();
    EXPECT_FALSE(IsWindow(m_hWnd));
    EXPECT_FALSE(PortAccepts(m_nPort));
    EXPECT_EQ(m_sink->References(), 1) << "the sink was not released";
    EXPECT_EQ(m_info->References(), 1) << "the property was not released";
    // Unlike closing the window, which sends the no-answer code, releasing must leave the sink
    // without an event.
    EXPECT_TRUE(m_sink->events.empty()) << "releasing is no answer";
}

} // namespace
} // namespace dialogtest
