#include "child_process.h"

std::string SiblingPath(const char *pszExeName)
{
    char szPath[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, szPath, MAX_PATH);
    std::string path(szPath);
    const size_t cut = path.find_last_of('\\');
    return path.substr(0, cut + 1) + pszExeName;
}

bool ChildProcess::Start(const std::string &exePath, const std::string &args)
{
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    ravelgate::ScopedHandle writePipe;
    if (!CreatePipe(m_readPipe.Receive(), writePipe.Receive(), &inheritable, 0))
        return false;
    SetHandleInformation(m_readPipe.Get(), HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writePipe.Get();
    startup.hStdError = writePipe.Get();
    std::string commandLine = "\"" + exePath + "\" " + args;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA(exePath.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info))
        return false;
    CloseHandle(info.hThread);
    m_process.Attach(info.hProcess);
    return true;
}

namespace {

// Takes what is in the pipe now, without waiting for more. Stops when the
// pipe is empty or broken (every writer gone).
void DrainPipe(HANDLE hPipe, std::string *pOutput)
{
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

ChildProcess::~ChildProcess()
{
    // A test that stops half-way must not leave a child holding the shared
    // objects for the tests after it.
    if (m_process && WaitForSingleObject(m_process.Get(), 0) == WAIT_TIMEOUT) {
        TerminateProcess(m_process.Get(), 98);
        WaitForSingleObject(m_process.Get(), 5000);
    }
}

bool ChildProcess::Finish(DWORD dwTimeoutMs, DWORD *pdwExitCode, std::string *pOutput)
{
    // The output is read while the child runs and once more after it ended;
    // never until the pipe's end, which a process the child started (Wine's
    // desktop, say) may hold open long after the child is gone.
    std::string output;
    HANDLE hPipe = m_readPipe.Get();
    const DWORD dwStart = GetTickCount();
    bool bEnded = false;
    for (;;) {
        DrainPipe(hPipe, &output);
        if (WaitForSingleObject(m_process.Get(), 10) == WAIT_OBJECT_0) {
            bEnded = true;
            break;
        }
        if (GetTickCount() - dwStart >= dwTimeoutMs)
            break;
    }
    if (!bEnded) {
        TerminateProcess(m_process.Get(), 99);
        WaitForSingleObject(m_process.Get(), 5000);
    }
    DrainPipe(hPipe, &output);
    DWORD dwExit = 0;
    GetExitCodeProcess(m_process.Get(), &dwExit);
    if (pdwExitCode)
        *pdwExitCode = dwExit;
    if (pOutput)
        *pOutput = output;
    return bEnded;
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
