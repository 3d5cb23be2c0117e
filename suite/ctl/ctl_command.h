// The commands of ravelctl, one function each, over the words after the
// command's name. Each returns the process's exit code: 0 done, 1 refused
// or failed (said on stderr), 2 a usage error.
#pragma once

#include <string>
#include <vector>

namespace ravelctl {

struct CommandLine
{
    std::string usage;              // "usage: ravelctl NAME ARGUMENTS [--json]"
    std::vector<std::string> words; // after the command's name, options removed
    bool bJson = false;
    bool bYes = false;
    bool bSweep = false;
    std::string at;  // --at TIME
    std::string svg; // --svg PATH
    // quarantine / outbox: ravelproxy's own options (--config, --outbox,
    // --quarantine, --upstream, --implicit-tls, --allow-plain-upstream)
    // as ravelproxy reads them, and --older-than DAYS.
    std::vector<std::string> proxyArgs;
    std::string olderThan;
};

int RunHistory(const CommandLine &line);
int RunReset(const CommandLine &line);
int RunKeep(const CommandLine &line);
int RunSettings(const CommandLine &line);
int RunGet(const CommandLine &line);
int RunSet(const CommandLine &line);
int RunRaw(const CommandLine &line);
int RunAutoMode(const CommandLine &line);
int RunExplain(const CommandLine &line);
int RunReplay(const CommandLine &line);
int RunQuarantine(const CommandLine &line);
int RunOutbox(const CommandLine &line);

// Writes to stderr "ravelctl: " and the text; returns nExit.
int Fail(int nExit, const std::string &text);
void Warn(const std::string &text);
// One line of ANSI text to stdout, as the console or a pipe reads it.
void Out(const std::string &ansiText);
// One line of characters (a mail text the ANSI code page cannot hold).
void OutWide(const std::wstring &text);

// Who did it, for the administrator's event: "ravelctl COMMAND, run by
// USER as PROCESS".
std::string RunBy(const std::string &command);

} // namespace ravelctl
