/*
 * Separates what the commands say: errors and warnings go to stderr behind the program's name,
 * results go to stdout through the host library's line writers. Fail hands its exit code back, so
 * a command can report and return in one statement.
 */
#include "suite/ctl/ctl_command.h"

#include "suite/host/output_text.h"
#include "support/event_log.h"

#include <windows.h>

#include <cstdio>

namespace ravelctl {

int Fail(int nExit, const std::string &text)
{
    std::fprintf(stderr, "ravelctl: %s\n", text.c_str());
    return nExit;
}

void Warn(const std::string &text)
{
    std::fprintf(stderr, "ravelctl: warning: %s\n", text.c_str());
}

void Out(const std::string &ansiText)
{
    ravelhost::WriteLine(stdout, ansiText);
}

void OutWide(const std::wstring &text)
{
    ravelhost::WriteWideLine(stdout, text);
}

std::string RunBy(const std::string &command)
{
    char szUser[256] = {};
    DWORD cchUser = sizeof(szUser);
    // If the name cannot be had, a placeholder takes its place, so the text still has all its
    // parts.
    if (!GetUserNameA(szUser, &cchUser))
        lstrcpynA(szUser, "(unknown user)", sizeof(szUser));
    char szProcess[MAX_PATH + 32];
    ravelgate::DescribeEventWriter(szProcess, sizeof(szProcess));
    return "ravelctl " + command + ", run by " + szUser + " as " + szProcess;
}

} // namespace ravelctl
