/*
 * Runs another program with its output and error streams joined in one pipe and collects the text
 * and exit code. Start opens the pipe and the process, then Finish drains the one while waiting
 * for the other; RunChild does both in one call.
 */
#include "child_process.h"

#include <thread>

// For "C:\bin\tests.exe" the last backslash is at 6, so the first 7 characters, "C:\bin\", are
// kept. With no backslash npos + 1 wraps to 0 and the bare name is returned.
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
    // Only the write end may be inherited; the child has no use for the read end.
    SetHandleInformation(m_readPipe.Get(), HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writePipe.Get();
    startup.hStdError = writePipe.Get();
    // CreateProcess may write to the command line, so it needs a mutable buffer. The quotes keep a
    // path with spaces as one argument.
    std::string commandLine = "\"" + exePath + "\" " + args;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA(exePath.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &info))
        return false;
    CloseHandle(info.hThread);
    m_process.Attach(info.hProcess);
    return true;
}

bool ChildProcess::Finish(DWORD dwTimeoutMs, DWORD *pdwExitCode, std::string *pOutput)
{
    // Read on a helper thread so a child that never ends cannot block us.
    std::string output;
    HANDLE hPipe = m_readPipe.Get();
    std::thread reader([hPipe, &output] {
        char buffer[4096];
        DWORD cbRead = 0;
        while (ReadFile(hPipe, buffer, sizeof(buffer), &cbRead, nullptr) && cbRead)
            output.append(buffer, cbRead);
    });
    const bool bEnded = WaitForSingleObject(m_process.Get(), dwTimeoutMs) == WAIT_OBJECT_0;
    // Ending the child also closes its end of the pipe, which lets the reader's ReadFile fail and
    // the join return.
    if (!bEnded)
        TerminateProcess(m_process.Get(), 99);
    // The output belongs to the reader until this join.
    reader.join();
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

// Returns -1 both when the child can't be started and when it times out; on a time-out pOutput
// still receives what was read.
int RunChild(const std::string &exePath, const std::string &args, std::string *pOutput,
             DWORD dwTimeoutMs)
{
    ChildProcess child;
    if (!child.Start(exePath, args))
        return -1;
    DWORD dwExit = 0;
    if (!child.Finish(dwTimeoutMs, &dwExit, pOutput))
        return -1;
    return static_cast<int>(dwExit);
}

// "a\r\n\nb" gives "a", "" and "b"; a final newline adds no empty line.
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
