/*
 * Implements the client side of the control pipe, and the request and reply texts that both sides
 * use. A question goes through in a fixed order: build the pipe name from the user's SID, open the
 * pipe, check who serves it, switch to message mode, then send the request and read the reply in
 * one transaction. Requests and replies share one layout, a first word followed by lines, so one
 * joiner and one splitter serve both. The user checks compare SIDs taken from process tokens.
 */
#include "suite/proxy/proxy_control.h"

#include <aclapi.h>
#include <sddl.h>

#include "support/unique_resource.h"

namespace ravelproxy {

namespace {

using ravelgate::ScopedHandle;
using ravelgate::ScopedLocalMemory;

constexpr char kOk[] = "ok";
constexpr char kError[] = "error";

// There is always at least one line, so callers may use front() unchecked: "" gives one empty
// line, and "a\n\nb" gives "a", "" and "b".
std::vector<std::string> SplitLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t nStart = 0;
    for (;;) {
        size_t nEnd = text.find('\n', nStart);
        lines.push_back(text.substr(nStart, nEnd == std::string::npos ? std::string::npos : nEnd - nStart));
        if (nEnd == std::string::npos)
            return lines;
        nStart = nEnd + 1;
    }
}

// The SID returned points into the vector's own bytes, so it is valid only while that vector lives
// and is not resized.
PSID UserSid(std::vector<BYTE> &user)
{
    return reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid;
}

// The pipe's server runs as this user: its process when the system names
// it (Vista and later), else the pipe's owner, which only its creator (or
// an administrator) can be.
bool PipeServedByThisUser(HANDLE hPipe)
{
    std::vector<BYTE> self;
    if (!ProcessUser(GetCurrentProcess(), &self))
        return false;
    using ServerProcessIdFunction = BOOL(WINAPI *)(HANDLE, PULONG);
    // Looked up at run time because older systems lack it. If it is missing, fails or names
    // process 0, the owner check below decides.
    const auto pfnServerProcessId = reinterpret_cast<ServerProcessIdFunction>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetNamedPipeServerProcessId")));
    ULONG nServer = 0;
    if (pfnServerProcessId && pfnServerProcessId(hPipe, &nServer) && nServer != 0)
        return ProcessIsThisUser(nServer);
    PSID pOwner = nullptr;
    PSECURITY_DESCRIPTOR pRawDescriptor = nullptr;
    if (GetSecurityInfo(hPipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &pOwner, nullptr, nullptr, nullptr,
                        &pRawDescriptor) != ERROR_SUCCESS)
        return false;
    // pOwner points into this descriptor, so the descriptor has to live until EqualSid has run.
    const ScopedLocalMemory descriptor(pRawDescriptor);
    return pOwner && EqualSid(pOwner, UserSid(self));
}

} // namespace

bool ProcessUser(HANDLE hProcess, std::vector<BYTE> *pUser)
{
    HANDLE hRawToken = nullptr;
    if (!OpenProcessToken(hProcess, TOKEN_QUERY, &hRawToken))
        return false;
    const ScopedHandle token(hRawToken);
    DWORD cbUser = 0;
    // This call is meant to fail: with no buffer it only reports the size needed, which covers the
    // TOKEN_USER and the SID stored behind it.
    GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &cbUser);
    if (cbUser == 0)
        return false;
    pUser->resize(cbUser);
    return GetTokenInformation(token.Get(), TokenUser, pUser->data(), cbUser, &cbUser) != FALSE;
}

bool ProcessIsThisUser(DWORD dwProcessId)
{
    // A process that has ended or may not be opened counts as not this user's.
    const ScopedHandle process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, dwProcessId));
    std::vector<BYTE> self;
    std::vector<BYTE> other;
    return process && ProcessUser(GetCurrentProcess(), &self) && ProcessUser(process.Get(), &other) &&
           EqualSid(UserSid(self), UserSid(other));
}

bool ControlPipeName(std::wstring *pName, ravelbase::Failure *pFailure)
{
    std::vector<BYTE> self;
    LPWSTR pszSid = nullptr;
    // ProcessUser must succeed first, because UserSid reads the bytes it fills in.
    if (!ProcessUser(GetCurrentProcess(), &self) || !ConvertSidToStringSidW(UserSid(self), &pszSid))
        return ravelbase::FailWithLastError(pFailure, "this user's SID cannot be read");
    const ScopedLocalMemory sidText(pszSid);
    *pName = std::wstring(L"\\\\.\\pipe\\Ravelgate.Proxy.") + pszSid;
    return true;
}

std::string ControlRequestText(const std::string &command, const std::vector<std::string> &arguments)
{
    // "cmd" with arguments "a" and "b" becomes "cmd\na\nb". Nothing is escaped, so an argument
    // that holds "\n" would reach the other side as two.
    std::string text = command;
    for (const std::string &argument : arguments)
        text += "\n" + argument;
    return text;
}

bool ParseControlRequest(const std::string &text, std::string *pCommand, std::vector<std::string> *pArguments)
{
    std::vector<std::string> lines = SplitLines(text);
    // An empty command word is refused, and so is an empty request. Argument lines may be empty
    // and are kept in place.
    if (lines.front().empty())
        return false;
    *pCommand = lines.front();
    pArguments->assign(lines.begin() + 1, lines.end());
    return true;
}

std::string ControlReplyText(const ControlReply &reply)
{
    return ControlRequestText(reply.bOk ? kOk : kError, reply.lines);
}

bool ParseControlReply(const std::string &text, ControlReply *pReply)
{
    std::vector<std::string> lines = SplitLines(text);
    // The first line must match exactly; "OK" or "ok " does not parse, and pReply is then left
    // unchanged.
    if (lines.front() != kOk && lines.front() != kError)
        return false;
    pReply->bOk = lines.front() == kOk;
    pReply->lines.assign(lines.begin() + 1, lines.end());
    return true;
}

std::string StatusValue(const ControlReply &reply, const char *pszName)
{
    const std::string prefix = std::string(pszName) + "=";
    for (const std::string &line : reply.lines)
        if (line.compare(0, prefix.size(), prefix) == 0)
            return line.substr(prefix.size());
    return std::string();
}

bool AskRunningProxy(const std::string &command, const std::vector<std::string> &arguments, DWORD dwTimeoutMs,
                     ControlReply *pReply, ravelbase::Failure *pFailure)
{
    std::wstring name;
    if (!ControlPipeName(&name, pFailure))
        return false;
    return AskControlPipe(name, command, arguments, dwTimeoutMs, pReply, pFailure);
}

bool AskControlPipe(const std::wstring &name, const std::string &command, const std::vector<std::string> &arguments,
                    DWORD dwTimeoutMs, ControlReply *pReply, ravelbase::Failure *pFailure)
{
    ScopedHandle pipe;
    // At most two tries: when every instance of the pipe is busy, the first waits up to
    // dwTimeoutMs for a free one and tries again. Any other failure, or a second busy answer, ends
    // the call with the system's code.
    for (int nTry = 0; nTry < 2 && !pipe; ++nTry) {
        // Identification level lets the server learn who the client is but not act as that user.
        // It matters here because the pipe is opened before its server has been checked.
        pipe.Attach(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (!pipe && GetLastError() == ERROR_PIPE_BUSY && nTry == 0 && WaitNamedPipeW(name.c_str(), dwTimeoutMs))
            continue;
        if (!pipe)
            return ravelbase::FailWithLastError(pFailure, "the control pipe cannot be opened");
    }
    // Must come before the request is sent, so that a pipe made by another user gets neither the
    // command nor its arguments.
    if (!PipeServedByThisUser(pipe.Get()))
        return ravelbase::Fail(pFailure, "the control pipe is served by another user", ERROR_ACCESS_DENIED);
    // A client's end opens in byte mode, and TransactNamedPipe works only in message mode.
    DWORD dwMode = PIPE_READMODE_MESSAGE;
    if (!SetNamedPipeHandleState(pipe.Get(), &dwMode, nullptr, nullptr))
        return ravelbase::FailWithLastError(pFailure, "the control pipe does not take messages");
    const std::string request = ControlRequestText(command, arguments);
    // The buffer has the full size a reply may take. A longer one makes the transaction fail, so a
    // cut-off reply is never parsed.
    std::string reply(kControlMessageLimit, '\0');
    DWORD cbRead = 0;
    // The server answers every request it reads and bounds its own work:
    // the timeout is only for a pipe that is busy.
    if (!TransactNamedPipe(pipe.Get(), const_cast<char *>(request.data()), static_cast<DWORD>(request.size()),
                           &reply[0], kControlMessageLimit, &cbRead, nullptr))
        return ravelbase::FailWithLastError(pFailure, "the running proxy did not answer");
    // Cut to the bytes received; otherwise the zero padding would become part of the last line.
    reply.resize(cbRead);
    if (!ParseControlReply(reply, pReply))
        return ravelbase::Fail(pFailure, "the running proxy's answer does not parse", ERROR_INVALID_DATA);
    return true;
}

} // namespace ravelproxy
