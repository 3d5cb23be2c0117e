#include "suite/proxy/control_server.h"

#include <cstring>

namespace ravelproxy {

namespace {

using ravelgate::ScopedHandle;
using ravelgate::ScopedSid;

constexpr char kTooLong[] = "the request is longer than the pipe takes";

// The access list of the pipe: this user and SYSTEM, nobody else; and no
// one who comes over the network, also where the system has no flag to
// refuse remote clients (before Vista), even as this user.
class PipeSecurity
{
public:
    bool Build()
    {
        if (!ProcessUser(GetCurrentProcess(), &m_user))
            return false;
        const PSID pUser = reinterpret_cast<TOKEN_USER *>(m_user.data())->User.Sid;
        SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
        if (!AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, m_system.Receive()) ||
            !AllocateAndInitializeSid(&nt, 1, SECURITY_NETWORK_RID, 0, 0, 0, 0, 0, 0, 0, m_network.Receive()))
            return false;
        const DWORD cbEntry = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD);
        const DWORD cbAcl = sizeof(ACL) + 3 * cbEntry + GetLengthSid(pUser) + GetLengthSid(m_system.Get()) +
                            GetLengthSid(m_network.Get());
        m_acl.assign(cbAcl, 0);
        PACL pAcl = reinterpret_cast<PACL>(m_acl.data());
        // The denial first: it holds for this user's network logons too.
        if (!InitializeAcl(pAcl, cbAcl, ACL_REVISION) ||
            !AddAccessDeniedAce(pAcl, ACL_REVISION, GENERIC_ALL, m_network.Get()) ||
            !AddAccessAllowedAce(pAcl, ACL_REVISION, GENERIC_ALL, pUser) ||
            !AddAccessAllowedAce(pAcl, ACL_REVISION, GENERIC_ALL, m_system.Get()))
            return false;
        // The user owns it, also when the token would name Administrators:
        // a client before Vista checks the owner.
        if (!InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&m_descriptor, TRUE, pAcl, FALSE) ||
            !SetSecurityDescriptorOwner(&m_descriptor, pUser, FALSE))
            return false;
        m_attributes.nLength = sizeof(m_attributes);
        m_attributes.lpSecurityDescriptor = &m_descriptor;
        m_attributes.bInheritHandle = FALSE;
        return true;
    }

    SECURITY_ATTRIBUTES *Attributes() { return &m_attributes; }

private:
    std::vector<BYTE> m_user;
    ScopedSid m_system;
    ScopedSid m_network;
    std::vector<BYTE> m_acl;
    SECURITY_DESCRIPTOR m_descriptor = {};
    SECURITY_ATTRIBUTES m_attributes = {};
};

// The reply's text within the pipe's bound: whole lines, then a line that
// says some were left out.
std::string BoundedReplyText(const ControlReply &reply)
{
    std::string text = ControlReplyText(reply);
    if (text.size() <= kControlMessageLimit)
        return text;
    static const char kCut[] = "\n(more lines left out)";
    ControlReply cut;
    cut.bOk = reply.bOk;
    size_t cb = 5; // "error"
    for (const std::string &line : reply.lines) {
        if (cb + 1 + line.size() + sizeof(kCut) > kControlMessageLimit)
            break;
        cut.lines.push_back(line);
        cb += 1 + line.size();
    }
    return ControlReplyText(cut) + kCut;
}

} // namespace

ControlServer::ControlServer(const std::wstring &pipeName, DWORD dwClientMs)
    : m_name(pipeName), m_dwClientMs(dwClientMs)
{
}

ControlServer::~ControlServer()
{
    Close();
}

void ControlServer::AddCommand(const std::string &name, ControlHandler handler)
{
    m_commands[name] = std::move(handler);
}

bool ControlServer::Open(ravelbase::Failure *pFailure)
{
    if (m_name.empty() && !ControlPipeName(&m_name, pFailure))
        return false;
    PipeSecurity security;
    if (!security.Build())
        return ravelbase::FailWithLastError(pFailure, "cannot build the control pipe's access list");
    // The flags newer systems know, dropped one by one where an older one
    // refuses them: remote clients are refused by the access list there,
    // and the single instance is the lock where the first-instance flag is
    // missing (Windows 2000 before its second service pack).
    DWORD dwOpen = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE;
    DWORD dwMode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
    for (int nTry = 0; nTry < 3; ++nTry) {
        m_pipe.Attach(CreateNamedPipeW(m_name.c_str(), dwOpen, dwMode, 1, kControlMessageLimit, kControlMessageLimit, 0,
                                       security.Attributes()));
        if (m_pipe)
            break;
        const DWORD dwError = GetLastError();
        ravelbase::Fail(pFailure, "cannot make the control pipe", dwError);
        if (dwError != ERROR_INVALID_PARAMETER)
            return false;
        if (dwMode & PIPE_REJECT_REMOTE_CLIENTS)
            dwMode &= ~static_cast<DWORD>(PIPE_REJECT_REMOTE_CLIENTS);
        else
            dwOpen &= ~static_cast<DWORD>(FILE_FLAG_FIRST_PIPE_INSTANCE);
    }
    if (!m_pipe)
        return false;
    m_stop.Attach(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    m_io.Attach(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!m_stop || !m_io) {
        ravelbase::FailWithLastError(pFailure, "cannot make the control pipe's events");
        m_pipe.Reset();
        return false;
    }
    return true;
}

bool ControlServer::Start(ravelbase::Failure *pFailure)
{
    if (!m_pipe || m_thread)
        return ravelbase::Fail(pFailure, "the control pipe is not open, or is served already", ERROR_INVALID_FUNCTION);
    m_thread.Attach(CreateThread(nullptr, 0, ThreadMain, this, 0, nullptr));
    if (!m_thread)
        return ravelbase::FailWithLastError(pFailure, "cannot start the control pipe's thread");
    return true;
}

void ControlServer::Stop()
{
    if (m_thread) {
        SetEvent(m_stop.Get());
        WaitForSingleObject(m_thread.Get(), INFINITE);
        m_thread.Reset();
    }
}

void ControlServer::Close()
{
    Stop();
    m_pipe.Reset();
}

std::string ControlServer::Answer(const std::string &request) const
{
    std::string command;
    std::vector<std::string> args;
    ControlReply reply;
    if (!ParseControlRequest(request, &command, &args)) {
        reply.lines.push_back("not a request");
        return BoundedReplyText(reply);
    }
    const auto found = m_commands.find(command);
    if (found == m_commands.end()) {
        // Only the asker sees the word again; it is cut, not trusted.
        reply.lines.push_back("unknown command: " + command.substr(0, 64));
        return BoundedReplyText(reply);
    }
    try {
        reply = found->second(command, args);
    } catch (...) {
        reply = ControlReply();
        reply.lines.push_back(command + " failed: out of memory or an internal error");
    }
    return BoundedReplyText(reply);
}

DWORD WINAPI ControlServer::ThreadMain(void *pv)
{
    static_cast<ControlServer *>(pv)->Serve();
    return 0;
}

bool ControlServer::Finish(OVERLAPPED *pOverlapped, DWORD dwMs, DWORD *pcb, ravelbase::Failure *pFailure)
{
    const HANDLE waits[] = {m_stop.Get(), pOverlapped->hEvent};
    const DWORD dwWait = WaitForMultipleObjects(2, waits, FALSE, dwMs);
    if (dwWait == WAIT_OBJECT_0 + 1) {
        if (GetOverlappedResult(m_pipe.Get(), pOverlapped, pcb, FALSE))
            return true;
        return ravelbase::FailWithLastError(pFailure, "a step on the control pipe failed");
    }
    // The step must be over before its OVERLAPPED goes out of scope.
    CancelIo(m_pipe.Get());
    DWORD cbIgnored = 0;
    GetOverlappedResult(m_pipe.Get(), pOverlapped, &cbIgnored, TRUE);
    return dwWait == WAIT_TIMEOUT
               ? ravelbase::Fail(pFailure, "the client took too long", ERROR_TIMEOUT)
               : ravelbase::Fail(pFailure, "the control pipe's server stops", ERROR_OPERATION_ABORTED);
}

void ControlServer::Serve()
{
    while (WaitForSingleObject(m_stop.Get(), 0) != WAIT_OBJECT_0) {
        OVERLAPPED overlapped = {};
        overlapped.hEvent = m_io.Get();
        DWORD cb = 0;
        ravelbase::Failure failure;
        bool bConnected = ConnectNamedPipe(m_pipe.Get(), &overlapped) != FALSE;
        if (!bConnected) {
            const DWORD dwError = GetLastError();
            if (dwError == ERROR_IO_PENDING)
                bConnected = Finish(&overlapped, INFINITE, &cb, &failure);
            else if (dwError == ERROR_PIPE_CONNECTED)
                bConnected = true;
            else
                ravelbase::Fail(&failure, "no client could connect", dwError);
        }
        if (bConnected)
            ServeOneClient();
        else if (failure.nCode != ERROR_NO_DATA && failure.nCode != ERROR_OPERATION_ABORTED)
            Sleep(100); // an unexpected failure: not a busy loop
        DisconnectNamedPipe(m_pipe.Get());
    }
}

void ControlServer::ServeOneClient()
{
    const DWORD tStart = GetTickCount();
    auto left = [&]() {
        const DWORD dwSpent = GetTickCount() - tStart;
        return dwSpent < m_dwClientMs ? m_dwClientMs - dwSpent : 0;
    };
    // One step on the pipe within the client's time.
    auto step = [&](BOOL bDone, OVERLAPPED *pOverlapped, DWORD *pcb, ravelbase::Failure *pFailure) {
        if (bDone)
            return GetOverlappedResult(m_pipe.Get(), pOverlapped, pcb, FALSE) != FALSE;
        const DWORD dwError = GetLastError();
        if (dwError != ERROR_IO_PENDING)
            return ravelbase::Fail(pFailure, "a step on the control pipe failed", dwError);
        return Finish(pOverlapped, left(), pcb, pFailure);
    };

    std::string request(kControlMessageLimit, '\0');
    OVERLAPPED overlapped = {};
    overlapped.hEvent = m_io.Get();
    DWORD cb = 0;
    ravelbase::Failure failure;
    std::string reply;
    if (step(ReadFile(m_pipe.Get(), &request[0], kControlMessageLimit, nullptr, &overlapped), &overlapped, &cb,
             &failure)) {
        request.resize(cb);
        reply = Answer(request);
    } else if (failure.nCode == ERROR_MORE_DATA) {
        // Refused unread; the rest of it is taken first, so that the
        // client, still writing, gets to read the refusal.
        std::string rest(kControlMessageLimit, '\0');
        for (;;) {
            overlapped = OVERLAPPED();
            overlapped.hEvent = m_io.Get();
            if (step(ReadFile(m_pipe.Get(), &rest[0], kControlMessageLimit, nullptr, &overlapped), &overlapped, &cb,
                     &failure))
                break;
            if (failure.nCode != ERROR_MORE_DATA)
                return;
        }
        ControlReply refused;
        refused.lines.push_back(std::string(kTooLong) + " (" + std::to_string(kControlMessageLimit) + " bytes)");
        reply = ControlReplyText(refused);
    } else {
        return; // gone, or too slow
    }

    overlapped = OVERLAPPED();
    overlapped.hEvent = m_io.Get();
    if (!step(WriteFile(m_pipe.Get(), reply.data(), static_cast<DWORD>(reply.size()), nullptr, &overlapped),
              &overlapped, &cb, &failure))
        return;
    // Disconnecting throws away what the client has not read yet: wait for
    // it to close its end (within its time) instead.
    char c = 0;
    overlapped = OVERLAPPED();
    overlapped.hEvent = m_io.Get();
    step(ReadFile(m_pipe.Get(), &c, 1, nullptr, &overlapped), &overlapped, &cb, &failure);
}

} // namespace ravelproxy
