#include "page_server.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "access_token.h"
#include "bridge_page.h"
#include "http_request.h"
#include "json_text.h"

namespace raveldialog {

namespace {

class ScopedSocket
{
public:
    explicit ScopedSocket(SOCKET s = INVALID_SOCKET) : m_s(s) {}
    ~ScopedSocket() { Reset(); }
    ScopedSocket(const ScopedSocket &) = delete;
    ScopedSocket &operator=(const ScopedSocket &) = delete;
    ScopedSocket(ScopedSocket &&other) noexcept : m_s(other.Detach()) {}
    ScopedSocket &operator=(ScopedSocket &&other) noexcept
    {
        if (this != &other) {
            Reset();
            m_s = other.Detach();
        }
        return *this;
    }
    SOCKET Get() const { return m_s; }
    SOCKET Detach()
    {
        SOCKET s = m_s;
        m_s = INVALID_SOCKET;
        return s;
    }
    void Reset()
    {
        if (m_s != INVALID_SOCKET)
            closesocket(m_s);
        m_s = INVALID_SOCKET;
    }

private:
    SOCKET m_s;
};

struct Connection
{
    ScopedSocket socket;
    std::string buffer;
    DWORD tStart = 0;
};

const char NotFoundResponse[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// What every answer with content carries: nothing is cached, no address is
// passed on, and the page may load only from its own origin.
std::string Response(int nStatus, const char *pszReason, const char *pszType, const std::string &body)
{
    char szHead[160];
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

bool ParseInteger(const std::string &text, LONG *pValue)
{
    if (text.empty() || text.size() > 11)
        return false;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size())
        return false;
    long long n = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        n = n * 10 + (text[i] - '0');
    }
    if (text[0] == '-')
        n = -n;
    if (n < -2147483647LL - 1 || n > 2147483647LL)
        return false;
    *pValue = static_cast<LONG>(n);
    return true;
}

bool WideParameter(const std::string &query, const char *pszName, std::wstring *pValue)
{
    std::string value;
    return QueryParameter(query, pszName, &value) && Utf8ToWide(value, pValue) && !pValue->empty();
}

void SendAll(SOCKET s, const std::string &data)
{
    size_t nSent = 0;
    while (nSent < data.size()) {
        int n = send(s, data.data() + nSent, static_cast<int>(data.size() - nSent), 0);
        if (n <= 0)
            return;
        nSent += static_cast<size_t>(n);
    }
}

} // namespace

HRESULT PageServer::Start(HWND hTarget, const std::string &page)
{
    Stop();
    if (!hTarget)
        return E_INVALIDARG;
    if (!MakeAccessToken(&m_token))
        return HRESULT_FROM_WIN32(NTE_FAIL);

    WSADATA data;
    int nError = WSAStartup(MAKEWORD(2, 2), &data);
    if (nError != 0)
        return HRESULT_FROM_WIN32(static_cast<DWORD>(nError));
    m_bWinsock = true;

    ScopedSocket listener(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (listener.Get() == INVALID_SOCKET) {
        HRESULT hr = HRESULT_FROM_WIN32(static_cast<DWORD>(WSAGetLastError()));
        Stop();
        return hr;
    }
    // Nobody else may take over the port while it is ours.
    BOOL bExclusive = TRUE;
    setsockopt(listener.Get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&bExclusive),
               sizeof(bExclusive));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int cbAddress = sizeof(address);
    if (bind(listener.Get(), reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0 ||
        listen(listener.Get(), SOMAXCONN) != 0 ||
        getsockname(listener.Get(), reinterpret_cast<sockaddr *>(&address), &cbAddress) != 0) {
        HRESULT hr = HRESULT_FROM_WIN32(static_cast<DWORD>(WSAGetLastError()));
        Stop();
        return hr;
    }
    m_nPort = ntohs(address.sin_port);
    char szUrl[96];
    std::snprintf(szUrl, sizeof(szUrl), "http://127.0.0.1:%u/%s/", static_cast<unsigned>(m_nPort), m_token.c_str());
    m_url = szUrl;
    m_page = InjectBridge(page);
    m_hTarget = hTarget;
    m_bStop = 0;
    m_listen = listener.Detach();

    m_hThread = CreateThread(nullptr, 0, &PageServer::ThreadMain, this, 0, nullptr);
    if (!m_hThread) {
        HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
        Stop();
        return hr;
    }
    return S_OK;
}

void PageServer::Stop()
{
    InterlockedExchange(&m_bStop, 1);
    if (m_hThread) {
        DWORD tStart = GetTickCount();
        for (;;) {
            DWORD tSpent = GetTickCount() - tStart;
            if (tSpent >= ServerStopTimeoutMs)
                break;
            DWORD dwWait = MsgWaitForMultipleObjects(1, &m_hThread, FALSE, ServerStopTimeoutMs - tSpent,
                                                     QS_SENDMESSAGE);
            if (dwWait != WAIT_OBJECT_0 + 1)
                break;
            // Sent messages only: the posted ones stay for the thread's own loop.
            MSG msg;
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        }
        bool bEnded = WaitForSingleObject(m_hThread, 0) == WAIT_OBJECT_0;
        CloseHandle(m_hThread);
        m_hThread = nullptr;
        if (!bEnded) {
            // The thread still uses the socket and Winsock: leave both to it.
            m_listen = INVALID_SOCKET;
            m_bWinsock = false;
        }
    }
    if (m_listen != INVALID_SOCKET) {
        closesocket(m_listen);
        m_listen = INVALID_SOCKET;
    }
    if (m_bWinsock) {
        WSACleanup();
        m_bWinsock = false;
    }
    m_hTarget = nullptr;
    m_nPort = 0;
    m_url.clear();
    if (!m_token.empty())
        SecureZeroMemory(&m_token[0], m_token.size());
    m_token.clear();
}

bool PageServer::IsRunning() const
{
    return m_hThread && WaitForSingleObject(m_hThread, 0) == WAIT_TIMEOUT;
}

DWORD WINAPI PageServer::ThreadMain(void *pv)
{
    // The thread keeps the code it runs loaded until it has left it.
    HMODULE hSelf = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(&PageServer::ThreadMain), &hSelf);
    static_cast<PageServer *>(pv)->Serve();
    if (hSelf)
        FreeLibraryAndExitThread(hSelf, 0);
    return 0;
}

void PageServer::Serve()
{
    std::vector<Connection> connections;
    SOCKET listener = m_listen;
    bool bAnswered = false;
    while (!m_bStop && !bAnswered) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener, &readable);
        for (const Connection &c : connections)
            FD_SET(c.socket.Get(), &readable);
        timeval wait = {0, 100 * 1000};
        int nReady = select(0, &readable, nullptr, nullptr, &wait);
        if (nReady == SOCKET_ERROR)
            break;

        if (FD_ISSET(listener, &readable)) {
            ScopedSocket accepted(accept(listener, nullptr, nullptr));
            if (accepted.Get() != INVALID_SOCKET && connections.size() < ServerMaxConnections) {
                DWORD dwSendTimeout = ConnectionTimeoutMs;
                setsockopt(accepted.Get(), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char *>(&dwSendTimeout),
                           sizeof(dwSendTimeout));
                Connection c;
                c.socket = std::move(accepted);
                c.tStart = GetTickCount();
                connections.push_back(std::move(c));
            }
        }

        for (size_t i = 0; i < connections.size();) {
            Connection &c = connections[i];
            bool bDone = false;
            if (FD_ISSET(c.socket.Get(), &readable)) {
                char buffer[4096];
                int n = recv(c.socket.Get(), buffer, sizeof(buffer), 0);
                if (n <= 0) {
                    bDone = true;
                } else {
                    c.buffer.append(buffer, static_cast<size_t>(n));
                    HttpParse state = ParseHttpRequest(c.buffer, nullptr);
                    if (state != HttpParse::Incomplete) {
                        SendAll(c.socket.Get(), state == HttpParse::Complete ? Respond(c.buffer, &bAnswered)
                                                                             : std::string(NotFoundResponse));
                        shutdown(c.socket.Get(), SD_SEND);
                        bDone = true;
                    }
                }
            }
            if (!bDone && GetTickCount() - c.tStart > ConnectionTimeoutMs)
                bDone = true;
            if (bDone)
                connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
            else
                ++i;
        }
    }
    // The port closes with the thread, also after an answer.
    connections.clear();
    closesocket(listener);
    m_listen = INVALID_SOCKET;
}

std::string PageServer::Respond(const std::string &buffer, bool *pbAnswered)
{
    HttpRequest request;
    if (ParseHttpRequest(buffer, &request) != HttpParse::Complete)
        return NotFoundResponse;
    // "/<token>/<rest>": the token first, compared in constant time.
    const std::string &path = request.sPath;
    if (path.size() < AccessTokenChars + 2 || path[0] != '/' ||
        !AccessTokenMatches(m_token, path.c_str() + 1, AccessTokenChars) || path[AccessTokenChars + 1] != '/')
        return NotFoundResponse;
    std::string rest = path.substr(AccessTokenChars + 2);

    if (request.sMethod == "GET") {
        if (rest.empty())
            return Response(200, "OK", "text/html", m_page);
        if (rest == BridgeScriptName)
            return Response(200, "OK", "text/javascript; charset=utf-8", BridgeScript());
        return NotFoundResponse;
    }
    if (request.sMethod == "POST") {
        if (rest == "property")
            return CallDialog(BridgeAction::Property, request.sQuery, pbAnswered);
        if (rest == "invoke")
            return CallDialog(BridgeAction::Invoke, request.sQuery, pbAnswered);
        if (rest == "event")
            return CallDialog(BridgeAction::Event, request.sQuery, pbAnswered);
    }
    return NotFoundResponse;
}

std::string PageServer::CallDialog(BridgeAction action, const std::string &query, bool *pbAnswered)
{
    BridgeCall *pCall = BridgeCall::Create(action);
    if (!pCall)
        return Response(503, "Service Unavailable", nullptr, std::string());
    bool bValid = true;
    std::string argument;
    switch (action) {
    case BridgeAction::Property:
        bValid = WideParameter(query, "name", &pCall->sName);
        break;
    case BridgeAction::Invoke:
        bValid = WideParameter(query, "name", &pCall->sName) && WideParameter(query, "method", &pCall->sMethod) &&
                 QueryParameter(query, "arg", &argument) && ParseInteger(argument, &pCall->nArgument);
        break;
    case BridgeAction::Event:
        bValid = QueryParameter(query, "code", &argument) && ParseInteger(argument, &pCall->nArgument);
        break;
    }
    if (!bValid) {
        pCall->Release();
        return Response(400, "Bad Request", nullptr, std::string());
    }

    // One reference travels with the message; the window procedure drops it.
    pCall->AddRef();
    DWORD_PTR dwResult = 0;
    LRESULT bDelivered = SendMessageTimeoutW(m_hTarget, BridgeCallMessage, 0, reinterpret_cast<LPARAM>(pCall),
                                             SMTO_NORMAL, BridgeCallTimeoutMs, &dwResult);
    if (!bDelivered) {
        // A message that timed out may still be handled later, and then
        // released there; one that never got queued is released here.
        if (GetLastError() != ERROR_TIMEOUT)
            pCall->Release();
        pCall->Release();
        return Response(503, "Service Unavailable", nullptr, std::string());
    }
    std::string response;
    if (pCall->nStatus == 200)
        response = Response(200, "OK", "application/json; charset=utf-8", pCall->sBody);
    else if (pCall->nStatus == 204)
        response = Response(204, "No Content", nullptr, std::string());
    else if (pCall->nStatus == 409)
        response = Response(409, "Conflict", nullptr, std::string());
    else
        response = NotFoundResponse;
    if (action == BridgeAction::Event && pCall->nStatus == 204)
        *pbAnswered = true;
    pCall->Release();
    return response;
}

} // namespace raveldialog
