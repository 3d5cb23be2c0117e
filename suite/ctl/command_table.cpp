/*
 * Derives command lookup, usage lines, help and option checking from two tables, one of commands
 * and one of options. A shared bit links them: an option belongs to a command when its nBits meet
 * the command's takes. ParseCommandLine passes the command to the generic option parser as an
 * untyped context, which CommandTakes and Refusal cast back. The option handlers only store what
 * was given in CommandLine; they do not check the values.
 */
#include "suite/ctl/command_table.h"

#include "suite/base/option_table.h"

#include <cstring>
#include <vector>

namespace ravelctl {

namespace {

// The help lists the commands in this order. UsageOf adds "[--json]" from the TakesJson bit, so it
// must not be repeated in the arguments text. Each description needs at least one character,
// because HelpText writes a short synopsis only together with a description line.
const CommandEntry kCommands[] = {
    {"history", "", "the shared history the module judges against", TakesJson, false, RunHistory},
    {"reset", "[--yes]", "empty the shared history (asks first)", TakesJson | TakesYes, false, RunReset},
    {"keep", "SECONDS",
     "hold the shared history open that long: it lives\nonly while some process has it open (1 to 3600)", TakesNothing,
     false, RunKeep},
    {"settings", "", "the five stored settings and what they mean", TakesJson, true, RunSettings},
    {"get", "NAME", "one of them", TakesJson, true, RunGet},
    {"set", "NAME VALUE", "set max-recipients 50 | rate 5/10s | rate off |\npattern on | enable off | auto-clean on",
     TakesJson, true, RunSet},
    {"automode", "[clear]",
     "whether the automatic-mode question was answered;\nclear: ask it again after the next alert", TakesJson, false,
     RunAutoMode},
    {"explain", "FILE.eml [--at TIME]", "which test would stop the e-mail now, and why", TakesJson | TakesAt, true,
     RunExplain},
    {"replay", "MAILBOX [--sweep] [--svg FILE]",
     "the mailbox (mbox, Maildir or folder of .eml)\nthrough a private history; --sweep tries a grid\nof settings "
     "and writes replay.svg",
     TakesJson | TakesSweep | TakesSvg, true, RunReplay},
    {"raw", "set KEY INT | get KEY | unset KEY | list", "the settings store's values as they are stored", TakesJson,
     true, RunRaw},
    {"quarantine", "[show ID | release ID [--yes] | delete ID | delete --older-than DAYS]",
     "what ravelproxy stopped; release sends one on, unjudged",
     TakesJson | TakesYes | TakesOlderThan | TakesProxyOptions, false, RunQuarantine},
    {"outbox", "[show ID | flush | delete ID | delete --older-than DAYS]",
     "what waits to go upstream; flush sends it now\n(both find ravelproxy's folders and upstream; they take\nits "
     "--config, --outbox, --quarantine, --upstream,\n--implicit-tls and --allow-plain-upstream)",
     TakesJson | TakesOlderThan | TakesProxyOptions, false, RunOutbox},
};

using Option = ravelbase::OptionEntry<CommandLine>;

// ravelproxy's own options, kept as given for it to read.
bool KeepForProxy(const char *pszName, const char *pszValue, CommandLine *pLine)
{
    // Name and value become separate elements, in the order given, so "--outbox DIR" is stored as
    // "--outbox" then "DIR", like an argument vector. Options without a value pass null and add
    // one element.
    pLine->proxyArgs.push_back(pszName);
    if (pszValue)
        pLine->proxyArgs.push_back(pszValue);
    return true;
}

// Only --json's help is shown; the commands' lines say what the others do.
const Option kOptions[] = {
    {"json", nullptr, TakesJson, "one JSON object on stdout, for scripts",
     [](const std::string &, CommandLine *p, ravelbase::Failure *) { return p->bJson = true, true; }},
    {"yes", nullptr, TakesYes, "",
     [](const std::string &, CommandLine *p, ravelbase::Failure *) { return p->bYes = true, true; }, "-y"},
    {"sweep", nullptr, TakesSweep, "",
     [](const std::string &, CommandLine *p, ravelbase::Failure *) { return p->bSweep = true, true; }},
    {"at", "TIME", TakesAt, "",
     [](const std::string &v, CommandLine *p, ravelbase::Failure *) { return p->at = v, true; }},
    {"svg", "FILE", TakesSvg, "",
     [](const std::string &v, CommandLine *p, ravelbase::Failure *) { return p->svg = v, true; }},
    {"older-than", "DAYS", TakesOlderThan, "",
     [](const std::string &v, CommandLine *p, ravelbase::Failure *) { return p->olderThan = v, true; }},
    {"config", "FILE", TakesProxyOptions, "",
     [](const std::string &v, CommandLine *p, ravelbase::Failure *) { return KeepForProxy("--config", v.c_str(), p); }},
    {"outbox", "DIR", TakesProxyOptions, "",
     [](const std::string &v, CommandLine *p, ravelbase::Failure *) { return KeepForProxy("--outbox", v.c_str(), p); }},
    {"quarantine", "DIR", TakesProxyOptions, "",
     [](const std::string &v, CommandLine *p, ravelbase::Failure *) {
         return KeepForProxy("--quarantine", v.c_str(), p);
     }},
    {"upstream", "HOST:PORT", TakesProxyOptions, "",
     [](const std::string &v, CommandLine *p, ravelbase::Failure *) {
         return KeepForProxy("--upstream", v.c_str(), p);
     }},
    {"implicit-tls", nullptr, TakesProxyOptions, "",
     [](const std::string &, CommandLine *p, ravelbase::Failure *) {
         return KeepForProxy("--implicit-tls", nullptr, p);
     }},
    {"allow-plain-upstream", nullptr, TakesProxyOptions, "",
     [](const std::string &, CommandLine *p, ravelbase::Failure *) {
         return KeepForProxy("--allow-plain-upstream", nullptr, p);
     }},
};

// Depends on "json" being the first entry of kOptions. Put new options after it, or the help will
// describe the wrong one.
const Option &JsonOption()
{
    return kOptions[0];
}

// pContext must point to the CommandEntry that ParseCommandLine puts in the rules. The options
// with TakesProxyOptions share one bit, so a command takes all of them or none.
bool CommandTakes(const Option &option, const void *pContext)
{
    return (static_cast<const CommandEntry *>(pContext)->takes & option.nBits) != 0;
}

// What ravelctl says of an argument the command does not take, with the
// command's usage.
std::string Refusal(ravelbase::OptionRefusal refusal, const std::string &arg, const Option *, const void *pContext)
{
    const CommandEntry &command = *static_cast<const CommandEntry *>(pContext);
    // For "keep 5 --json" the NotTaken case gives "keep does not take --json", followed by keep's
    // usage on the next line.
    switch (refusal) {
    case ravelbase::OptionRefusal::NotTaken:
        return std::string(command.pszName) + " does not take " + arg + "\n" + UsageOf(command);
    case ravelbase::OptionRefusal::NeedsValue:
        return arg + " needs a value\n" + UsageOf(command);
    case ravelbase::OptionRefusal::Unknown:
        // Leaves the switch for the general message below, which so also covers a value outside
        // the listed cases and leaves no path without a result.
        break;
    }
    return "unknown option " + arg + "\n" + UsageOf(command);
}

// The first column of the help: the command and its arguments.
std::string Synopsis(const CommandEntry &command)
{
    std::string synopsis = command.pszName;
    // Commands without arguments get no trailing space: "history", but "get NAME". This matters
    // because HelpText measures the length of the result.
    if (*command.pszArguments)
        synopsis += std::string(" ") + command.pszArguments;
    return synopsis;
}

} // namespace

// The match is exact and case-sensitive. The pointer refers to the static table, so it stays valid
// and must not be freed.
const CommandEntry *FindCommand(const std::string &name)
{
    for (const CommandEntry &command : kCommands) {
        if (name == command.pszName)
            return &command;
    }
    return nullptr;
}

std::string UsageOf(const CommandEntry &command)
{
    // For get this gives "usage: ravelctl get NAME [--json]"; for keep, which lacks the bit,
    // "usage: ravelctl keep SECONDS".
    return "usage: ravelctl " + Synopsis(command) + ((command.takes & TakesJson) ? " [--json]" : "");
}

std::string HelpText()
{
    constexpr size_t kColumn = 26; // where the descriptions start
    std::string text = "usage: ravelctl COMMAND [options]\n\n";
    for (const CommandEntry &command : kCommands) {
        std::string line = "  " + Synopsis(command);
        // A synopsis of up to 24 characters shares its line with the description, which leaves at
        // least two spaces between them; a longer one gets a line of its own. "  history" has 9
        // and shares; "  explain FILE.eml [--at TIME]" has 30 and does not.
        if (line.size() + 1 >= kColumn) {
            text += line + "\n";
            line.clear();
        }
        const char *pszRest = command.pszDescription;
        while (*pszRest) {
            const char *pszEnd = std::strchr(pszRest, '\n');
            const size_t cch = pszEnd ? size_t(pszEnd - pszRest) : std::strlen(pszRest);
            // Pads whatever line holds up to the column. On the first pass that may be the
            // synopsis; afterwards line is empty, so continuation lines become 26 spaces and align
            // under the first.
            line.resize(kColumn, ' ');
            text += line + std::string(pszRest, cch) + "\n";
            line.clear();
            // Steps over the line break only if there was one; after the last line, pszRest has to
            // stop on the terminator for the loop to end.
            pszRest += cch + (pszEnd ? 1 : 0);
        }
    }
    text += "\n" + ravelbase::OptionHelpLines(JsonOption(), kColumn) +
            "  --help, --version\n"
            "\n"
            "NAME: enable, auto-clean, pattern, rate, max-recipients.\n"
            "Exit code: 0 done, 1 refused or failed (or a spoiled history shown),\n"
            "2 a usage error.\n";
    return text;
}

bool ParseCommandLine(const CommandEntry &command, int argc, char **argv, int first, CommandLine *pLine,
                      ravelbase::Failure *pFailure)
{
    // Set before parsing, because the commands print this text themselves when their words turn
    // out wrong.
    pLine->usage = UsageOf(command);
    // The rules hold the address of command, which is used only during the ApplyOptions call
    // below.
    const ravelbase::OptionRules<CommandLine> rules = {Refusal, CommandTakes, &command};
    // first may equal argc, which gives an empty list, but must not exceed it: the two pointers
    // have to form a valid range.
    const std::vector<std::string> args(argv + first, argv + argc);
    return ravelbase::ApplyOptions(kOptions, args, rules, pLine, &pLine->words, pFailure);
}

} // namespace ravelctl
