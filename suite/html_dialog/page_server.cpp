// More sockets in one select than the server ever holds: its connection
// slots and the listener.
#define FD_SETSIZE 256
#include "suite/html_dialog/page_server.h"

#include <cstdio>
#include <vector>

#include "suite/html_dialog/access_token.h"
#include "suite/html_dialog/bridge_page.h"
#include "suite/html_dialog/json_text.h"
#include "support/com_ptr.h"
#include "support/loopback_listener.h"

namespace raveldialog {

using ravelgate::ScopedSocket;
using ravelgate::SetNonBlocking;

// One client's socket, which carries a single request: bytes gather in "in" until the parser
// reaches a verdict, then "out" is sent from nSent onwards. bReplying goes from false to true once
// and never back.
struct PageServer::Connection
{
    ScopedSocket socket;
    std::string in;
    std::string out;
    size_t nSent = 0;
    DWORD tStart = 0; // accepted, then the reply begun: each has its own deadline
    bool bReplying = false;
    bool bAuthenticated = false; // showed the session secret or the live launch token
};

namespace {

const char kNotFoundResponse[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const char kForbiddenResponse[] = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// What every answer with content carries: nothing is cached, no address is
// passed on, and the page may load only from its own origin.
std::string Response(int nStatus, const char *pszReason, const char *pszType, const std::string &body)
{
    char szHead[160];
    // Only the status line and the length pass through the fixed buffer, so the body's size cannot
    // cut them short. A null type, as the empty answers use, leaves Content-Type out.
    std::snprintf(szHead, sizeof(szHead), "HTTP/1.1 %d %s\r\nContent-Length: %u\r\n", nStatus, pszReason,
                  static_cast<unsigned>(body.size()));
    std::string response(szHead);
    if (pszType)
        response += std::string("Content-Type: ") + pszType + "\r\n";
    response += "Cache-Control: no-store\r\n"
                "X-Content-Type-Options: nosniff\r\n"
                "Referrer-Policy: no-referrer\r\n"
                "Content-Security-Policy: default-src 'none'; script-src 'self' 'unsafe-inline'; "
                "style-src 'unsafe-inline'; img-src 'self'; connect-src 'self'; base-uri 'none'; "
                "form-action 'none'; frame-ancestors 'none'\r\n"
                "Connection: close\r\n\r\n";
    response += body;
    return response;
}

// A page of our own words for a person who ended up at the wrong address.
std::string PlainPage(int nStatus, const char *pszReason, const char *pszText)
{
    std::string body = std::string("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Ravelgate</title>"
                                   "</head><body><p>") +
                       pszText + "</p></body></html>";
    return Response(nStatus, pszReason, "text/html; charset=utf-8", body);
}

// Refuses a missing member, a string and a number outside LONG's 32 bits, leaving *pValue alone:
// 2147483648 is turned down instead of wrapping to -2147483648.
bool LongMember(const JsonObject &object, const char *pszName, LONG *pValue)
{
    auto it = object.find(pszName);
    if (it == object.end() || it->second.bString || it->second.nValue < -2147483647LL - 1 ||
        it->second.nValue > 2147483647LL)
        return false;
    *pValue = static_cast<LONG>(it->second.nValue);
    return true;
}

// An empty string counts as missing, so a name or method that reaches the dialog has at least one
// character.
bool WideMember(const JsonObject &object, const char *pszName, std::wstring *pValue)
{
    auto it = object.find(pszName);
    return it != object.end() && it->second.bString && Utf8ToWide(it->second.sText, pValue) && !pValue->empty();
}

} // namespace

// The oldest connection that has shown no secret gives up its slot.
bool PageServer::MakeRoom(std::vector<Connection> *pConnections)
{
    auto oldest = pConnections->end();
    for (auto it = pConnections->begin(); it != pConnections->end(); ++it) {
        // A connection already replying is passed over too, since dropping it would cut its answer
        // short; kReplyDeadlineMs limits it instead.
        if (it->bAuthenticated || it->bReplying)
            continue;
        // The signed difference keeps the order right when the tick count wraps: 0xFFFFFFF0
        // against 0x00000010 gives -32, so the connection accepted before the wrap is the older
        // one.
        if (oldest == pConnections->end() || static_cast<LONG>(it->tStart - oldest->tStart) < 0)
            oldest = it;
    }
    if (oldest == pConnections->end())
        return false;
    // Erasing shifts the later connections and invalidates references to them. Serve calls this
    // only in its accept phase, when it holds none.
    pConnections->erase(oldest);
    return true;
}

HRESULT PageServer::Start(HWND hTarget, const std::string &page)
{
    // A server still running is ended first, so a second Start replaces the page, port and target.
    Stop();
    if (!hTarget)
        return E_INVALIDARG;

    WSADATA data;
    int nError = WSAStartup(MAKEWORD(2, 2), &data);
    if (nError != 0)
        return HRESULT_FROM_WIN32(static_cast<DWORD>(nError));
    // Set as soon as WSAStartup succeeds, so that each later failure can leave through Stop and
    // have WSACleanup called exactly once for it.
    m_bWinsock = true;

    ScopedSocket listener;
    int nListenError = ravelgate::ListenOnLoopback(0, &listener, &m_nPort);
    if (nListenError != 0) {
        Stop();
        return HRESULT_FROM_WIN32(static_cast<DWORD>(nListenError));
    }
    char szHost[32];
    std::snprintf(szHost, sizeof(szHost), "127.0.0.1:%u", static_cast<unsigned>(m_nPort));
    m_host = szHost;
    m_origin = std::string("http://") + szHost;
    // The new thread reads these members without a lock, so they must all be in place before
    // CreateThread. That includes m_bStop, which the Stop above has set to 1.
    m_page = page;
    m_hTarget = hTarget;
    m_bStop = 0;
    m_listen = std::move(listener);

    m_hThread.Attach(CreateThread(nullptr, 0, &PageServer::ThreadMain, this, 0, nullptr));
    if (!m_hThread) {
        // The error is taken before Stop, whose own system calls could overwrite it.
        HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
        Stop();
        return hr;
    }
    return S_OK;
}

void PageServer::Stop()
{
    // Serve looks at this flag at the top of each pass, and an idle pass lasts about 50 ms at
    // most. A call to the dialog in progress can delay that look until it returns.
    InterlockedExchange(&m_bStop, 1);
    if (m_hThread) {
        HANDLE hThread = m_hThread.Get();
        DWORD tStart = GetTickCount();
        for (;;) {
            DWORD tSpent = GetTickCount() - tStart;
            if (tSpent >= kServerStopTimeoutMs)
                break;
            // Wakes for the thread's end or for a message sent to this thread. The server thread
            // may be inside SendMessageTimeoutW to a window of this very thread; without handling
            // that message here, both would wait until the call timed out.
            DWORD dwWait = MsgWaitForMultipleObjects(1, &hThread, FALSE, kServerStopTimeoutMs - tSpent, QS_SENDMESSAGE);
            if (dwWait != WAIT_OBJECT_0 + 1)
                break;
            // Sent messages only: the posted ones stay for the thread's own loop.
            MSG msg;
            // PeekMessageW itself hands pending sent messages to their window procedures, so
            // nothing needs dispatching and msg is not looked at.
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        }
        // Asked afresh, because the loop also ends on a time-out or a failed wait, which say
        // nothing certain about the thread.
        bool bEnded = WaitForSingleObject(hThread, 0) == WAIT_OBJECT_0;
        m_hThread.Reset();
        if (!bEnded) {
            // The thread still uses the socket and Winsock: leave both to it.
            m_listen.Detach();
            m_bWinsock = false;
        }
    }
    m_listen.Reset();
    if (m_bWinsock) {
        WSACleanup();
        m_bWinsock = false;
    }
    m_hTarget = nullptr;
    m_nPort = 0;
    m_host.clear();
    m_origin.clear();
    m_gate.Clear();
}

bool PageServer::IsRunning() const
{
    // A zero wait that times out means the thread has not ended. The handle stays in place after
    // the thread ends by itself, so its presence alone would not tell.
    return m_hThread && WaitForSingleObject(m_hThread.Get(), 0) == WAIT_TIMEOUT;
}

std::string PageServer::NewLaunchUrl(UINT *pnLaunch)
{
    std::string token;
    if (!IsRunning() || !m_gate.NewLaunch(&token, pnLaunch))
        return std::string();
    // Both slashes count: Respond and Authenticated take a path for a launch address only when it
    // is kAccessTokenChars + 2 long and has a slash at each end.
    std::string url = m_origin + "/" + token + "/";
    SecureZeroMemory(&token[0], token.size());
    return url;
}

DWORD WINAPI PageServer::ThreadMain(void *pv)
{
    // The thread keeps the code it runs loaded until it has left it.
    HMODULE hSelf = nullptr;
    // Without the flag that leaves the count unchanged, this call adds a reference to the module.
    // FreeLibraryAndExitThread drops it and ends the thread in one step, so no return into
    // unloaded code can happen.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&PageServer::ThreadMain),
                       &hSelf);
    static_cast<PageServer *>(pv)->Serve();
    if (hSelf)
        FreeLibraryAndExitThread(hSelf, 0);
    return 0;
}

void PageServer::Serve()
{
    std::vector<Connection> connections;
    // The port closes with the thread, also after an answer.
    const ScopedSocket port(std::move(m_listen));
    const SOCKET listener = port.Get();
    bool bAnswered = false;
    while (!m_bStop) {
        fd_set readable;
        fd_set writable;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        if (!bAnswered)
            FD_SET(listener, &readable);
        bool bReplying = false;
        for (const Connection &c : connections) {
            // Each connection waits in one set only: for input until its request is whole, for
            // room to send after that. With the listener that makes at most 129 sockets, within
            // FD_SETSIZE.
            FD_SET(c.socket.Get(), c.bReplying ? &writable : &readable);
            bReplying = bReplying || c.bReplying;
        }
        // After the answer only its reply (and any other reply) goes out.
        if (bAnswered && !bReplying)
            break;
        timeval wait = {0, 50 * 1000};
        // Winsock's select fails when every set is empty. That cannot happen here: before an
        // answer the listener is in, and after it at least one replying connection is, or the loop
        // has ended above.
        if (select(0, &readable, &writable, nullptr, &wait) == SOCKET_ERROR)
            break;

        // The index moves on only when the connection stays, because erasing puts the next one at
        // the same place. The reference c must not be used after the erase.
        for (size_t i = 0; i < connections.size();) {
            Connection &c = connections[i];
            bool bDone = false;
            if (!c.bReplying && FD_ISSET(c.socket.Get(), &readable)) {
                char buffer[4096];
                int n = recv(c.socket.Get(), buffer, sizeof(buffer), 0);
                if (n == 0 || (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK)) {
                    bDone = true;
                } else if (n > 0 && !bAnswered) {
                    c.in.append(buffer, static_cast<size_t>(n));
                    // Tried on each new piece until it succeeds, so a client that has shown its
                    // secret in the head keeps its slot while the body is still arriving.
                    if (!c.bAuthenticated)
                        c.bAuthenticated = Authenticated(c.in);
                    HttpRequest request;
                    // Parses from the first byte each time, so a request may come in pieces of any
                    // size. Incomplete waits for more, and a malformed request gets the plain 404.
                    HttpParse state = ParseHttpRequest(c.in, &request);
                    if (state != HttpParse::Incomplete) {
                        c.out = state == HttpParse::Complete ? Respond(request, &bAnswered)
                                                             : std::string(kNotFoundResponse);
                        c.in.clear();
                        c.bReplying = true;
                        // Restarts the clock, so the reply gets its full 5000 ms whatever part of
                        // the 1000 ms for the request was used.
                        c.tStart = GetTickCount();
                    }
                }
            }
            // Not an else branch: a reply prepared just above is tried in the same pass. A socket
            // with no room answers WSAEWOULDBLOCK, and the rest goes out from nSent in a later
            // pass.
            if (c.bReplying && !bDone) {
                int n = send(c.socket.Get(), c.out.data() + c.nSent, static_cast<int>(c.out.size() - c.nSent), 0);
                if (n > 0)
                    c.nSent += static_cast<size_t>(n);
                else if (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK)
                    bDone = true;
                if (c.nSent == c.out.size()) {
                    shutdown(c.socket.Get(), SD_SEND);
                    bDone = true;
                }
            }
            if (!bDone && GetTickCount() - c.tStart > (c.bReplying ? kReplyDeadlineMs : kRequestDeadlineMs))
                bDone = true;
            if (bDone)
                connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
            else
                ++i;
        }

        if (!bAnswered && FD_ISSET(listener, &readable)) {
            // Everything waiting, a bounded number at a time.
            for (size_t nAccepted = 0; nAccepted < kServerMaxConnections; ++nAccepted) {
                ScopedSocket accepted(accept(listener, nullptr, nullptr));
                if (!accepted)
                    break;
                // A socket that stays blocking could hold up the whole loop in recv or send, so it
                // is dropped.
                if (!SetNonBlocking(accepted.Get()))
                    continue;
                if (connections.size() >= kServerMaxConnections && !MakeRoom(&connections))
                    continue; // every slot is someone's who showed a secret
                Connection c;
                c.socket = std::move(accepted);
                c.tStart = GetTickCount();
                connections.push_back(std::move(c));
            }
        }
    }
    connections.clear();
}

bool PageServer::Authenticated(const std::string &buffer)
{
    // Needs only a complete head, not the body. A session header, when present, decides alone, and
    // the path is then not considered.
    HttpRequest head;
    if (ParseHttpHead(buffer, &head) != HttpParse::Complete)
        return false;
    if (head.bSession)
        return m_gate.Admits(head.sSession);
    const std::string &path = head.sPath;
    return head.sMethod == "GET" && path.size() == kAccessTokenChars + 2 && path[0] == '/' && path.back() == '/' &&
           m_gate.IsLiveLaunch(path.c_str() + 1, kAccessTokenChars);
}

std::string PageServer::Respond(const HttpRequest &request, bool *pbAnswered)
{
    // Only the page itself: addressed by the server's own name (no other
    // host name that happens to lead here), and from its own origin.
    if (!request.bHost || request.sHost != m_host)
        return kForbiddenResponse;
    // Origin may be absent, as in an ordinary page load, but one that is sent must match exactly.
    if (request.bOrigin && request.sOrigin != m_origin)
        return kForbiddenResponse;

    const std::string &path = request.sPath;
    if (request.sMethod == "GET") {
        if (path.size() == kAccessTokenChars + 2 && path[0] == '/' && path.back() == '/')
            return ServePage(request);
        return kNotFoundResponse;
    }
    if (request.sMethod != "POST")
        return kNotFoundResponse;
    BridgeAction action;
    if (path == kBridgePropertyPath)
        action = BridgeAction::Property;
    else if (path == kBridgeInvokePath)
        action = BridgeAction::Invoke;
    else if (path == kBridgeEventPath)
        action = BridgeAction::Event;
    else
        return kNotFoundResponse;
    if (!request.bSession || !m_gate.Admits(request.sSession))
        return kForbiddenResponse;
    // A JSON body, which no form and no simple cross-origin request can send.
    if (MediaType(request.sContentType) != "application/json")
        return kForbiddenResponse;
    return CallDialog(action, request.sBody, pbAnswered);
}

std::string PageServer::ServePage(const HttpRequest &request)
{
    std::string session;
    UINT nLaunch = 0;
    switch (m_gate.Load(request.sPath.c_str() + 1, kAccessTokenChars, &session, &nLaunch)) {
    case LaunchLoad::Opened: {
        std::string tag = BridgeScriptTag(session);
        SecureZeroMemory(&session[0], session.size());
        // With no tag the page could not call back, so the load fails before the window is told
        // that the page was opened.
        if (tag.empty())
            return Response(500, "Internal Server Error", nullptr, std::string());
        // Posted, not sent, so serving the page does not wait for the dialog's thread.
        PostMessageW(m_hTarget, kPageEventMessage, PageEventOpened, nLaunch);
        return Response(200, "OK", "text/html", InjectBridge(m_page, tag));
    }
    case LaunchLoad::Replay:
        PostMessageW(m_hTarget, kPageEventMessage, PageEventReplayed, 0);
        return PlainPage(403, "Forbidden",
                         "This alert page has been opened before, so it may not be yours alone. It takes no "
                         "answer any more: answer in the Ravelgate window instead.");
    case LaunchLoad::Unknown:
        break;
    }
    return kNotFoundResponse;
}

std::string PageServer::CallDialog(BridgeAction action, const std::string &body, bool *pbAnswered)
{
    JsonObject args;
    if (!ParseJsonObject(body, &args))
        return Response(400, "Bad Request", nullptr, std::string());
    ravelgate::ComPtr<BridgeCall> call;
    call.Attach(BridgeCall::Create(action));
    BridgeCall *pCall = call.Get();
    if (!pCall)
        return Response(503, "Service Unavailable", nullptr, std::string());
    bool bValid = true;
    switch (action) {
    case BridgeAction::Property:
        bValid = WideMember(args, "name", &pCall->sName);
        break;
    case BridgeAction::Invoke:
        bValid = WideMember(args, "name", &pCall->sName) && WideMember(args, "method", &pCall->sMethod) &&
                 LongMember(args, "arg", &pCall->nArgument);
        break;
    case BridgeAction::Event:
        bValid = LongMember(args, "code", &pCall->nArgument);
        break;
    }
    if (!bValid)
        return Response(400, "Bad Request", nullptr, std::string());
    // One reference travels with the message; the window procedure drops it.
    pCall->AddRef();
    ravelgate::ComPtr<BridgeCall> travelling;
    travelling.Attach(pCall);
    DWORD_PTR dwResult = 0;
    // The server thread waits here for up to 10 seconds and serves no other connection meanwhile.
    // The window procedure fills in nStatus and sBody before it returns.
    LRESULT bDelivered = SendMessageTimeoutW(m_hTarget, kBridgeCallMessage, 0, reinterpret_cast<LPARAM>(pCall),
                                             SMTO_NORMAL, kBridgeCallTimeoutMs, &dwResult);
    // A message that timed out may still be handled later, and then
    // released there; one that never got queued is released here.
    if (bDelivered || GetLastError() == ERROR_TIMEOUT)
        travelling.Detach();
    // After a time-out the dialog's thread may still be writing to the call, so its status and
    // body are read only when delivery succeeded.
    if (!bDelivered)
        return Response(503, "Service Unavailable", nullptr, std::string());
    std::string response;
    if (pCall->nStatus == 200)
        response = Response(200, "OK", "application/json; charset=utf-8", pCall->sBody);
    else if (pCall->nStatus == 204)
        response = Response(204, "No Content", nullptr, std::string());
    else if (pCall->nStatus == 409)
        response = Response(409, "Conflict", nullptr, std::string());
    else
        response = kNotFoundResponse;
    // Only an event answered with 204 ends the service: Serve then accepts nothing new, sends the
    // replies already begun and leaves. A 409 keeps the server running.
    if (action == BridgeAction::Event && pCall->nStatus == 204)
        *pbAnswered = true;
    return response;
}

} // namespace raveldialog
