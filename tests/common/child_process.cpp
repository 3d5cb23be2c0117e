#include "common/child_process.h"

#include <utility>

namespace {

SECURITY_ATTRIBUTES Inheritable()
{
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), nullptr, TRUE};
    return attributes;
}

// A pipe whose write end the child inherits and whose read end stays ours.
bool CreateChildPipe(ravelgate::ScopedHandle *pRead, ravelgate::ScopedHandle *pWrite)
{
    SECURITY_ATTRIBUTES inheritable = Inheritable();
    if (!CreatePipe(pRead->Receive(), pWrite->Receive(), &inheritable, 0))
        return false;
    return SetHandleInformation(pRead->Get(), HANDLE_FLAG_INHERIT, 0) != FALSE;
}

// Takes what is in the pipe now, without waiting for more. Stops when the
// pipe is empty or broken (every writer gone).
void DrainPipe(HANDLE hPipe, std::string *pOutput)
{
    if (!hPipe)
        return;
    char buffer[4096];
    DWORD cbAvailable = 0;
    while (PeekNamedPipe(hPipe, nullptr, 0, nullptr, &cbAvailable, nullptr) && cbAvailable) {
        DWORD cbRead = 0;
        const DWORD cbWant = cbAvailable < sizeof buffer ? cbAvailable : sizeof buffer;
        if (!ReadFile(hPipe, buffer, cbWant, &cbRead, nullptr) || cbRead == 0)
            return;
        pOutput->append(buffer, cbRead);
    }
}

} // namespace

bool ChildProcess::Start(const std::string &exePath, const std::string &args, ChildErrors errors)
{
    return Launch(exePath.c_str(), "\"" + exePath + "\" " + args, errors);
}

bool ChildProcess::StartCommand(const std::string &commandLine, ChildErrors errors)
{
    return Launch(nullptr, commandLine, errors);
}

bool ChildProcess::Launch(const char *pszApplication, std::string commandLine, ChildErrors errors)
{
    m_errorPipe.Reset();
    ravelgate::ScopedHandle outputWrite;
    ravelgate::ScopedHandle errorWrite;
    if (!CreateChildPipe(&m_outputPipe, &outputWrite))
        return false;
    if (errors == ChildErrors::Apart && !CreateChildPipe(&m_errorPipe, &errorWrite))
        return false;
    // A child that reads its input must not wait on the test's.
    SECURITY_ATTRIBUTES inheritable = Inheritable();
    ravelgate::ScopedHandle input(
        CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr));

    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.Get();
    startup.hStdOutput = outputWrite.Get();
    startup.hStdError = errors == ChildErrors::Apart ? errorWrite.Get() : outputWrite.Get();
    const std::string folder = BinFolder();
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA(pszApplication, &commandLine[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        folder.c_str(), &startup, &info))
        return false;
    ravelgate::ScopedHandle thread(info.hThread);
    m_process.Attach(info.hProcess);
    return true;
}

ChildProcess::~ChildProcess()
{
    // A test that stops half-way must not leave a child holding the shared
    // objects for the tests after it.
    if (m_process && WaitForSingleObject(m_process.Get(), 0) == WAIT_TIMEOUT) {
        TerminateProcess(m_process.Get(), 98);
        WaitForSingleObject(m_process.Get(), 5000);
    }
}

ChildResult ChildProcess::Finish(DWORD dwTimeoutMs)
{
    // The output is read while the child runs and once more after it ended;
    // never until the pipe's end, which a process the child started (Wine's
    // desktop, say) may hold open long after the child is gone.
    ChildResult result;
    if (!m_process)
        return result;
    result.bStarted = true;
    const DWORD dwStart = GetTickCount();
    for (;;) {
        DrainPipe(m_outputPipe.Get(), &result.out);
        DrainPipe(m_errorPipe.Get(), &result.err);
        if (WaitForSingleObject(m_process.Get(), 10) == WAIT_OBJECT_0)
            break;
        if (GetTickCount() - dwStart >= dwTimeoutMs) {
            result.bTimedOut = true;
            TerminateProcess(m_process.Get(), 99);
            WaitForSingleObject(m_process.Get(), 5000);
            break;
        }
    }
    DrainPipe(m_outputPipe.Get(), &result.out);
    DrainPipe(m_errorPipe.Get(), &result.err);
    GetExitCodeProcess(m_process.Get(), &result.dwExitCode);
    return result;
}

bool ChildProcess::Finish(DWORD dwTimeoutMs, DWORD *pdwExitCode, std::string *pOutput)
{
    ChildResult result = Finish(dwTimeoutMs);
    if (pdwExitCode)
        *pdwExitCode = result.dwExitCode;
    if (pOutput)
        *pOutput = std::move(result.out);
    return result.bStarted && !result.bTimedOut;
}

bool ChildProcess::Terminate()
{
    if (!TerminateProcess(m_process.Get(), 9))
        return false;
    return WaitForSingleObject(m_process.Get(), 30000) == WAIT_OBJECT_0;
}

int RunChild(const std::string &exePath, const std::string &args, std::string *pOutput, DWORD dwTimeoutMs)
{
    ChildProcess child;
    if (!child.Start(exePath, args))
        return -1;
    DWORD dwExit = 0;
    if (!child.Finish(dwTimeoutMs, &dwExit, pOutput))
        return -1;
    return static_cast<int>(dwExit);
}

ChildResult RunCommand(const std::string &commandLine, DWORD dwTimeoutMs)
{
    ChildProcess child;
    if (!child.StartCommand(commandLine, ChildErrors::Apart))
        return ChildResult();
    return child.Finish(dwTimeoutMs);
}

std::vector<std::string> SplitLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}
