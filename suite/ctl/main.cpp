// ravelctl: the shared history, why an e-mail would be stopped, the stored
// settings and the automatic-mode record, a replay of a whole mailbox to
// choose thresholds, and ravelproxy's quarantine and outbox; all on the
// module's own detection code.
#include "suite/ctl/command_table.h"

#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    const std::string help = ravelctl::HelpText();
    if (argc < 2) {
        std::fputs(help.c_str(), stderr);
        return 2;
    }
    const char *pszCommand = argv[1];
    if (std::strcmp(pszCommand, "--help") == 0 || std::strcmp(pszCommand, "-h") == 0 ||
        std::strcmp(pszCommand, "help") == 0) {
        std::fputs(help.c_str(), stdout);
        return 0;
    }
    if (std::strcmp(pszCommand, "--version") == 0) {
        std::puts("ravelctl " RAVELGATE_VERSION);
        return 0;
    }
    const ravelctl::CommandEntry *pCommand = ravelctl::FindCommand(pszCommand);
    if (!pCommand) {
        std::fprintf(stderr, "ravelctl: unknown command %s\n", pszCommand);
        std::fputs(help.c_str(), stderr);
        return 2;
    }
    ravelctl::CommandLine line;
    ravelbase::Failure failure;
    if (!ravelctl::ParseCommandLine(*pCommand, argc, argv, 2, &line, &failure)) {
        std::fprintf(stderr, "ravelctl: %s\n", failure.text.c_str());
        return 2;
    }
    if (!pCommand->bNeedsCom)
        return pCommand->pfnRun(line);
    // The settings store is a COM component, created as the module creates
    // it: in a single-threaded apartment.
    const HRESULT hr = CoInitialize(nullptr);
    const int nExit = pCommand->pfnRun(line);
    if (SUCCEEDED(hr))
        CoUninitialize();
    return nExit;
}
