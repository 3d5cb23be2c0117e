// ravelctl: the shared history, why an e-mail would be stopped, the stored
// settings and the automatic-mode record, and a replay of a whole mailbox
// to choose thresholds; all on the module's own detection code.
#include "ctl_command.h"

#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstring>

namespace {

const char kUsage[] = "usage: ravelctl COMMAND [options]\n"
                      "\n"
                      "  history                 the shared history the module judges against\n"
                      "  reset [--yes]           empty the shared history (asks first)\n"
                      "  keep SECONDS            hold the shared history open that long: it lives\n"
                      "                          only while some process has it open\n"
                      "  settings                the five stored settings and what they mean\n"
                      "  get NAME                one of them\n"
                      "  set NAME VALUE          set max-recipients 50 | rate 5/10s | rate off |\n"
                      "                          pattern on | enable off | auto-clean on\n"
                      "  automode [clear]        whether the automatic-mode question was answered;\n"
                      "                          clear: ask it again after the next alert\n"
                      "  explain FILE.eml [--at TIME]\n"
                      "                          which test would stop the e-mail now, and why\n"
                      "  replay MAILBOX [--sweep] [--svg FILE]\n"
                      "                          the mailbox (mbox, Maildir or folder of .eml)\n"
                      "                          through a private history; --sweep tries a grid\n"
                      "                          of settings and writes replay.svg\n"
                      "  raw set KEY INT | get KEY | unset KEY | list\n"
                      "                          the settings store's values as they are stored\n"
                      "  quarantine [show ID | release ID [--yes] | delete ID | delete --older-than DAYS]\n"
                      "                          what ravelproxy stopped; release sends one on, unjudged\n"
                      "  outbox [show ID | flush | delete ID]\n"
                      "                          what waits to go upstream; flush sends it now\n"
                      "                          (both find ravelproxy's folders and upstream; they take\n"
                      "                          its --config, --outbox, --quarantine, --upstream,\n"
                      "                          --implicit-tls and --allow-plain-upstream)\n"
                      "\n"
                      "  --json                  one JSON object on stdout, for scripts\n"
                      "  --help, --version\n"
                      "\n"
                      "NAME: enable, auto-clean, pattern, rate, max-recipients.\n"
                      "Exit code: 0 done, 1 refused or failed (or a spoiled history shown),\n"
                      "2 a usage error.\n";

struct Command
{
    const char *pszName;
    int (*pfnRun)(const ravelctl::CommandLine &);
};

const Command kCommands[] = {
    {"history", ravelctl::RunHistory},
    {"reset", ravelctl::RunReset},
    {"keep", ravelctl::RunKeep},
    {"settings", ravelctl::RunSettings},
    {"get", ravelctl::RunGet},
    {"set", ravelctl::RunSet},
    {"raw", ravelctl::RunRaw},
    {"automode", ravelctl::RunAutoMode},
    {"explain", ravelctl::RunExplain},
    {"replay", ravelctl::RunReplay},
    {"quarantine", ravelctl::RunQuarantine},
    {"outbox", ravelctl::RunOutbox},
};

// Options anywhere after the command; "--" ends them. False on an unknown one.
bool ParseOptions(int argc, char **argv, ravelctl::CommandLine &line)
{
    bool bEnded = false;
    for (int i = 2; i < argc; ++i) {
        const char *pszArg = argv[i];
        if (bEnded || pszArg[0] != '-' || pszArg[1] == '\0' || (pszArg[1] >= '0' && pszArg[1] <= '9')) {
            line.words.push_back(pszArg);
        } else if (std::strcmp(pszArg, "--") == 0) {
            bEnded = true;
        } else if (std::strcmp(pszArg, "--json") == 0) {
            line.bJson = true;
        } else if (std::strcmp(pszArg, "--yes") == 0 || std::strcmp(pszArg, "-y") == 0) {
            line.bYes = true;
        } else if (std::strcmp(pszArg, "--sweep") == 0) {
            line.bSweep = true;
        } else if ((std::strcmp(pszArg, "--at") == 0 || std::strcmp(pszArg, "--svg") == 0) && i + 1 < argc) {
            (pszArg[2] == 'a' ? line.at : line.svg) = argv[++i];
        } else if (std::strcmp(pszArg, "--older-than") == 0 && i + 1 < argc) {
            line.olderThan = argv[++i];
        } else if ((std::strcmp(pszArg, "--config") == 0 || std::strcmp(pszArg, "--outbox") == 0 ||
                    std::strcmp(pszArg, "--quarantine") == 0 || std::strcmp(pszArg, "--upstream") == 0) &&
                   i + 1 < argc) {
            line.proxyArgs.push_back(pszArg);
            line.proxyArgs.push_back(argv[++i]);
        } else if (std::strcmp(pszArg, "--implicit-tls") == 0 || std::strcmp(pszArg, "--allow-plain-upstream") == 0) {
            line.proxyArgs.push_back(pszArg);
        } else {
            std::fprintf(stderr, "ravelctl: unknown option %s\n", pszArg);
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const char *pszCommand = argv[1];
    if (std::strcmp(pszCommand, "--help") == 0 || std::strcmp(pszCommand, "-h") == 0 ||
        std::strcmp(pszCommand, "help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (std::strcmp(pszCommand, "--version") == 0) {
        std::puts("ravelctl " RAVELGATE_VERSION);
        return 0;
    }
    for (const Command &command : kCommands) {
        if (std::strcmp(pszCommand, command.pszName) != 0)
            continue;
        ravelctl::CommandLine line;
        if (!ParseOptions(argc, argv, line)) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        // The settings store is a COM component, created as the module
        // creates it: in a single-threaded apartment.
        const HRESULT hr = CoInitialize(nullptr);
        const int nExit = command.pfnRun(line);
        if (SUCCEEDED(hr))
            CoUninitialize();
        return nExit;
    }
    std::fprintf(stderr, "ravelctl: unknown command %s\n", pszCommand);
    std::fputs(kUsage, stderr);
    return 2;
}
