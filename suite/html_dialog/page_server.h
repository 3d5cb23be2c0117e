// Serves one dialog's page to the browser: on 127.0.0.1 only, on a port the
// system picks, under an address that carries a fresh access token. Only
// the page, the bridge script and the bridge's three calls are served;
// anything else, and everything without the token, gets 404. The bridge's
// calls are carried to the dialog window's thread (the only thread that
// touches the dialog's COM objects) and waited for with a time-out. After
// an accepted answer the server stops by itself.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string>

#include "bridge_call.h"

namespace raveldialog {

constexpr DWORD BridgeCallTimeoutMs = 10000;  // the dialog thread's reply to one call
constexpr DWORD ConnectionTimeoutMs = 10000;  // one request from connection to its last byte
constexpr DWORD ServerStopTimeoutMs = 15000;  // longer than a call in progress may take
constexpr size_t ServerMaxConnections = 16;

class PageServer
{
public:
    PageServer() = default;
    ~PageServer() { Stop(); }
    PageServer(const PageServer &) = delete;
    PageServer &operator=(const PageServer &) = delete;

    // Starts serving the page (the bridge is put into it here); calls go to
    // hTarget as BridgeCallMessage.
    HRESULT Start(HWND hTarget, const std::string &page);
    // Ends the server and closes its port. On the dialog's thread it goes
    // on serving the calls sent to it while it waits, so a call in progress
    // cannot hold it up.
    void Stop();
    // The server thread is still running (it ends by itself after an answer).
    bool IsRunning() const;

    // "http://127.0.0.1:<port>/<token>/", empty before Start.
    const std::string &Url() const { return m_url; }
    USHORT Port() const { return m_nPort; }

private:
    static DWORD WINAPI ThreadMain(void *pv);
    void Serve();
    std::string Respond(const std::string &buffer, bool *pbAnswered);
    std::string CallDialog(BridgeAction action, const std::string &query, bool *pbAnswered);

    SOCKET m_listen = INVALID_SOCKET;
    HANDLE m_hThread = nullptr;
    HWND m_hTarget = nullptr;
    volatile LONG m_bStop = 0;
    bool m_bWinsock = false;
    std::string m_page;
    std::string m_token;
    std::string m_url;
    USHORT m_nPort = 0;
};

} // namespace raveldialog
