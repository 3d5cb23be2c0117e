// Serves one dialog's page to the browser: on 127.0.0.1 only, on a port the
// system picks. The page is served once, to whoever first loads the launch
// address (see BridgeGate); the bridge's calls need the session secret the
// page got with it, the server's own Host and Origin, and a JSON body.
// Anything else gets 403 or 404 and changes nothing. The bridge's calls are
// carried to the dialog window's thread (the only thread that touches the
// dialog's COM objects) and waited for with a time-out. After an accepted
// answer the server stops by itself.
//
// The server never waits on a client: sockets are non-blocking, a
// connection that has not sent a whole request within a second is closed,
// and when every slot is taken the oldest connection that has not shown
// a secret makes room for a new one.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string>
#include <vector>

#include "suite/html_dialog/bridge_call.h"
#include "suite/html_dialog/bridge_gate.h"
#include "suite/html_dialog/http_request.h"
#include "support/scoped_socket.h"

namespace raveldialog {

constexpr DWORD kBridgeCallTimeoutMs = 10000; // the dialog thread's reply to one call
constexpr DWORD kRequestDeadlineMs = 1000;    // from connection to the request's last byte
constexpr DWORD kReplyDeadlineMs = 5000;      // for the client to take the whole reply
constexpr DWORD kServerStopTimeoutMs = 15000; // longer than a call in progress may take
constexpr size_t kServerMaxConnections = 128;

// Posted to the dialog window by the server's thread; wParam says what happened.
constexpr UINT kPageEventMessage = WM_APP + 0x53;
enum PageEvent : WPARAM
{
    PageEventOpened = 1,  // the launch address was loaded: the page has its session
    PageEventReplayed = 2 // a used launch address was loaded again: the bridge is locked
};

class PageServer
{
public:
    PageServer() = default;
    ~PageServer() { Stop(); }
    PageServer(const PageServer &) = delete;
    PageServer &operator=(const PageServer &) = delete;

    // Starts serving the page; calls and page events go to hTarget.
    HRESULT Start(HWND hTarget, const std::string &page);
    // Ends the server and closes its port. On the dialog's thread it goes
    // on serving the calls sent to it while it waits, so a call in progress
    // cannot hold it up.
    void Stop();
    // The server thread is still running (it ends by itself after an answer).
    bool IsRunning() const;

    // A new launch address "http://127.0.0.1:<port>/<token>/"; the one not
    // yet loaded, if any, is dead from now on. Empty when not running.
    std::string NewLaunchUrl(UINT *pnLaunch);
    USHORT Port() const { return m_nPort; }

private:
    struct Connection;

    static DWORD WINAPI ThreadMain(void *pv);
    static bool MakeRoom(std::vector<Connection> *pConnections);
    void Serve();
    bool Authenticated(const std::string &buffer);
    std::string Respond(const HttpRequest &request, bool *pbAnswered);
    std::string ServePage(const HttpRequest &request);
    std::string CallDialog(BridgeAction action, const std::string &body, bool *pbAnswered);

    ravelgate::ScopedSocket m_listen; // the server thread's from when it starts
    ravelgate::ScopedHandle m_hThread;
    HWND m_hTarget = nullptr;
    volatile LONG m_bStop = 0;
    bool m_bWinsock = false;
    std::string m_page;
    std::string m_host;   // "127.0.0.1:<port>"
    std::string m_origin; // "http://127.0.0.1:<port>"
    USHORT m_nPort = 0;
    BridgeGate m_gate;
};

} // namespace raveldialog
