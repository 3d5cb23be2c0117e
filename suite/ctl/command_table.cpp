#include "suite/ctl/command_table.h"

#include <cstring>

namespace ravelctl {

namespace {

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

struct OptionEntry
{
    const char *pszName;
    const char *pszAlias; // or null
    bool bTakesArgument;
    Takes bit;
};

const OptionEntry kOptions[] = {
    {"--json", nullptr, false, TakesJson},
    {"--yes", "-y", false, TakesYes},
    {"--sweep", nullptr, false, TakesSweep},
    {"--at", nullptr, true, TakesAt},
    {"--svg", nullptr, true, TakesSvg},
    {"--older-than", nullptr, true, TakesOlderThan},
    {"--config", nullptr, true, TakesProxyOptions},
    {"--outbox", nullptr, true, TakesProxyOptions},
    {"--quarantine", nullptr, true, TakesProxyOptions},
    {"--upstream", nullptr, true, TakesProxyOptions},
    {"--implicit-tls", nullptr, false, TakesProxyOptions},
    {"--allow-plain-upstream", nullptr, false, TakesProxyOptions},
};

const OptionEntry *FindOption(const char *pszArg)
{
    for (const OptionEntry &option : kOptions) {
        if (std::strcmp(pszArg, option.pszName) == 0 || (option.pszAlias && std::strcmp(pszArg, option.pszAlias) == 0))
            return &option;
    }
    return nullptr;
}

// Puts one option (and its argument) where the command reads it.
void Store(const OptionEntry &option, const char *pszArgument, CommandLine *pLine)
{
    switch (option.bit) {
    case TakesJson:
        pLine->bJson = true;
        break;
    case TakesYes:
        pLine->bYes = true;
        break;
    case TakesSweep:
        pLine->bSweep = true;
        break;
    case TakesAt:
        pLine->at = pszArgument;
        break;
    case TakesSvg:
        pLine->svg = pszArgument;
        break;
    case TakesOlderThan:
        pLine->olderThan = pszArgument;
        break;
    case TakesProxyOptions:
        pLine->proxyArgs.push_back(option.pszName);
        if (pszArgument)
            pLine->proxyArgs.push_back(pszArgument);
        break;
    case TakesNothing:
        break;
    }
}

// The first column of the help: the command and its arguments.
std::string Synopsis(const CommandEntry &command)
{
    std::string synopsis = command.pszName;
    if (*command.pszArguments)
        synopsis += std::string(" ") + command.pszArguments;
    return synopsis;
}

} // namespace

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
    return "usage: ravelctl " + Synopsis(command) + ((command.takes & TakesJson) ? " [--json]" : "");
}

std::string HelpText()
{
    constexpr size_t kColumn = 26; // where the descriptions start
    std::string text = "usage: ravelctl COMMAND [options]\n\n";
    for (const CommandEntry &command : kCommands) {
        std::string line = "  " + Synopsis(command);
        if (line.size() + 1 >= kColumn) {
            text += line + "\n";
            line.clear();
        }
        const char *pszRest = command.pszDescription;
        while (*pszRest) {
            const char *pszEnd = std::strchr(pszRest, '\n');
            const size_t cch = pszEnd ? size_t(pszEnd - pszRest) : std::strlen(pszRest);
            line.resize(kColumn, ' ');
            text += line + std::string(pszRest, cch) + "\n";
            line.clear();
            pszRest += cch + (pszEnd ? 1 : 0);
        }
    }
    text += "\n"
            "  --json                  one JSON object on stdout, for scripts\n"
            "  --help, --version\n"
            "\n"
            "NAME: enable, auto-clean, pattern, rate, max-recipients.\n"
            "Exit code: 0 done, 1 refused or failed (or a spoiled history shown),\n"
            "2 a usage error.\n";
    return text;
}

bool ParseCommandLine(const CommandEntry &command, int argc, char **argv, int first, CommandLine *pLine,
                      std::string *pError)
{
    pLine->usage = UsageOf(command);
    bool bEnded = false;
    for (int i = first; i < argc; ++i) {
        const char *pszArg = argv[i];
        if (bEnded || pszArg[0] != '-' || pszArg[1] == '\0' || (pszArg[1] >= '0' && pszArg[1] <= '9')) {
            pLine->words.push_back(pszArg);
            continue;
        }
        if (std::strcmp(pszArg, "--") == 0) {
            bEnded = true;
            continue;
        }
        const OptionEntry *pOption = FindOption(pszArg);
        if (!pOption) {
            *pError = std::string("unknown option ") + pszArg + "\n" + pLine->usage;
            return false;
        }
        if (!(command.takes & pOption->bit)) {
            *pError = std::string(command.pszName) + " does not take " + pszArg + "\n" + pLine->usage;
            return false;
        }
        if (pOption->bTakesArgument && i + 1 >= argc) {
            *pError = std::string(pszArg) + " needs a value\n" + pLine->usage;
            return false;
        }
        Store(*pOption, pOption->bTakesArgument ? argv[++i] : nullptr, pLine);
    }
    return true;
}

} // namespace ravelctl
