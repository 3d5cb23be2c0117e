// Real child processes for the cross-process tests: started with
// CreateProcess from the test, their standard output read through a pipe.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "support/unique_resource.h"

// Path of an executable that sits beside the running test binary.
std::string SiblingPath(const char *pszExeName);

class ChildProcess
{
public:
    ChildProcess() = default;
    // Ends a child that is still running.
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    ChildProcess(ChildProcess &&) = default;

    // Starts "exe args" with its standard output on a pipe.
    bool Start(const std::string &exePath, const std::string &args);
    // Waits for the exit, reading the output meanwhile; false on time-out
    // (the child is then ended).
    bool Finish(DWORD dwTimeoutMs, DWORD *pdwExitCode, std::string *pOutput);
    bool Terminate();
    HANDLE Process() const { return m_process.Get(); }

private:
    ravelgate::ScopedHandle m_process;
    ravelgate::ScopedHandle m_readPipe;
};

// Start, finish, and report the exit code (or -1 on failure/time-out).
int RunChild(const std::string &exePath, const std::string &args, std::string *pOutput, DWORD dwTimeoutMs = 60000);

std::vector<std::string> SplitLines(const std::string &text);
