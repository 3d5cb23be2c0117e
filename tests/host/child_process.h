// Runs a program of the bin folder and captures what it printed.
#pragma once

#include <windows.h>

#include <string>

struct ChildResult
{
    bool bStarted = false;
    bool bTimedOut = false;
    DWORD dwExitCode = 0;
    std::string out;
    std::string err;
};

// The folder of the test executable, with a trailing backslash.
std::string BinFolder();

bool FileExists(const std::string &path);

// Runs commandLine with the bin folder as working directory; standard output
// and error go to temporary files (no pipe can fill up and stall the child).
ChildResult RunChild(const std::string &commandLine, DWORD dwTimeoutMs = 60000);
