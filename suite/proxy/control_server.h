// The running proxy's side of its control pipe (proxy_control.h has the
// protocol and the client). The pipe's first instance is made before the
// proxy listens and is its one-proxy-per-user lock; a thread then answers
// one client at a time from a table of commands. A client that holds the
// pipe without finishing its request, or without reading its reply, is
// dropped after a bound, so that no program can keep ravelctl out.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "suite/proxy/proxy_control.h"
#include "support/unique_resource.h"

namespace ravelproxy {

using ControlHandler = std::function<ControlReply(const std::string &command, const std::vector<std::string> &args)>;

class ControlServer
{
public:
    // pipeName: empty for this user's (ControlPipeName). dwClientMs bounds
    // how long one client may take over its request and over reading the reply.
    explicit ControlServer(const std::wstring &pipeName = std::wstring(), DWORD dwClientMs = 5000);
    ~ControlServer();
    ControlServer(const ControlServer &) = delete;
    ControlServer &operator=(const ControlServer &) = delete;

    // Before Start: what answers a command word; the same word again
    // replaces the one before. Called on the control thread, one request at
    // a time; the reply is cut at kControlMessageLimit.
    void AddCommand(const std::string &name, ControlHandler handler);

    // Makes the pipe's first instance. False with ERROR_ACCESS_DENIED or
    // ERROR_PIPE_BUSY when the name exists already (a proxy of this user
    // runs, or someone else made the name), else the system's error code.
    bool Open(ravelbase::Failure *pFailure);
    // After Open: serves on a thread of its own until Stop.
    bool Start(ravelbase::Failure *pFailure);
    // Ends the thread, also while it waits for a client; the pipe stays, and
    // with it the lock, until Close (or the destructor). Safe to call twice.
    void Stop();
    // Stop, then the pipe closed: its name is gone.
    void Close();

    const std::wstring &PipeName() const { return m_name; }

    // The reply text to one request's text, as the thread sends it.
    std::string Answer(const std::string &request) const;

private:
    static DWORD WINAPI ThreadMain(void *pv);
    void Serve();
    // Waits for an overlapped step on the pipe; false when it did not end
    // within dwMs or the server stops (the step is then cancelled).
    bool Finish(OVERLAPPED *pOverlapped, DWORD dwMs, DWORD *pcb, ravelbase::Failure *pFailure);
    void ServeOneClient();

    std::wstring m_name;
    DWORD m_dwClientMs;
    std::map<std::string, ControlHandler> m_commands;
    ravelgate::ScopedHandle m_pipe;
    ravelgate::ScopedHandle m_stop; // set by Stop
    ravelgate::ScopedHandle m_io;   // the overlapped steps' event
    ravelgate::ScopedHandle m_thread;
};

} // namespace ravelproxy
