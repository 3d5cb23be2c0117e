// Real child processes for the cross-process tests: started with
// CreateProcess from the test in the bin folder, their standard output (and
// error, together with it or apart) read through pipes while they run.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "common/bin_folder.h"
#include "support/unique_resource.h"

// How a child ended: whether it ran and ended in time, its exit code, and
// what it printed.
struct ChildResult
{
    bool bStarted = false;
    bool bTimedOut = false;
    DWORD dwExitCode = 0;
    std::string out;
    std::string err; // empty unless standard error was kept apart
};

// Where a child's standard error goes.
enum class ChildErrors
{
    WithOutput, // into the same pipe, as a console shows both
    Apart       // into a pipe of its own, for tests that tell the two apart
};

class ChildProcess
{
public:
    ChildProcess() = default;
    // Ends a child that is still running.
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    ChildProcess(ChildProcess &&) = default;

    // Starts "exe args".
    bool Start(const std::string &exePath, const std::string &args, ChildErrors errors = ChildErrors::WithOutput);
    // Starts a whole command line, the program found as CreateProcess finds
    // it ("regsvr32.exe /s ...").
    bool StartCommand(const std::string &commandLine, ChildErrors errors = ChildErrors::WithOutput);
    // Waits for the exit, reading the output meanwhile; on time-out the
    // child is ended and bTimedOut set.
    ChildResult Finish(DWORD dwTimeoutMs);
    // The same, false on time-out (or when nothing was started).
    bool Finish(DWORD dwTimeoutMs, DWORD *pdwExitCode, std::string *pOutput);
    bool Terminate();
    HANDLE Process() const { return m_process.Get(); }

private:
    bool Launch(const char *pszApplication, std::string commandLine, ChildErrors errors);

    ravelgate::ScopedHandle m_process;
    ravelgate::ScopedHandle m_outputPipe;
    ravelgate::ScopedHandle m_errorPipe;
};

// Start, finish, and report the exit code (or -1 on failure/time-out).
int RunChild(const std::string &exePath, const std::string &args, std::string *pOutput, DWORD dwTimeoutMs = 60000);

// Runs a whole command line with its standard error kept apart.
ChildResult RunCommand(const std::string &commandLine, DWORD dwTimeoutMs = 60000);

std::vector<std::string> SplitLines(const std::string &text);
