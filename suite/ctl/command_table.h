// ravelctl's commands as one table: each command's arguments, what it does,
// the options it takes and whether it needs COM. The help text and every
// command's usage line are made from it, and the command line is checked
// against it: an option a command does not take is a usage error.
#pragma once

#include "suite/base/failure.h"
#include "suite/ctl/ctl_command.h"

#include <string>

namespace ravelctl {

// The options a command may take besides its words.
enum Takes : unsigned
{
    TakesNothing = 0,
    TakesJson = 1u << 0,
    TakesYes = 1u << 1,
    TakesSweep = 1u << 2,
    TakesAt = 1u << 3,
    TakesSvg = 1u << 4,
    TakesOlderThan = 1u << 5,
    TakesProxyOptions = 1u << 6, // ravelproxy's --config, --outbox, --quarantine, --upstream, ...
};

struct CommandEntry
{
    const char *pszName;
    const char *pszArguments;   // after the name, as the usage line shows them (without --json)
    const char *pszDescription; // one or more lines ('\n' between them)
    unsigned takes;             // Takes bits
    bool bNeedsCom;             // the settings store (a COM component) is used
    int (*pfnRun)(const CommandLine &);
};

// The command of that name, or null.
const CommandEntry *FindCommand(const std::string &name);

// "usage: ravelctl NAME ARGUMENTS [--json]".
std::string UsageOf(const CommandEntry &command);

// The whole help text, made from the table.
std::string HelpText();

// Reads the options and words after the command's name (argv[first] on).
// "--" ends the options; a word that starts with a digit after '-' is a
// word. On a usage error returns false with the message (the command's
// usage included where the option is known but not the command's).
bool ParseCommandLine(const CommandEntry &command, int argc, char **argv, int first, CommandLine *pLine,
                      ravelbase::Failure *pFailure);

} // namespace ravelctl
