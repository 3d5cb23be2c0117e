// ravelproxy: a local SMTP submission proxy in the user's session. A mail
// client sends through it (server 127.0.0.1, port 2525); Tolvaran.dll judges
// every message before it goes on, and a worm-like message is refused with
// the reason while the user sees the module's own alert.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <ravelgate/ravelgate.h>

#include "console_input.h"
#include "proxy_server.h"
#include "upstream_credentials.h"
#include "verdict_judge.h"

namespace {

const char Usage[] =
    "usage: ravelproxy [--port N] [--outbox DIR] [--quarantine DIR] [--query-only]\n"
    "                  [--max-size BYTES] [--upstream HOST:PORT [--implicit-tls]\n"
    "                  [--allow-plain-upstream]]\n"
    "       ravelproxy --set-credentials --upstream HOST:PORT\n"
    "\n"
    "Listens on 127.0.0.1 (and ::1) only, for the mail clients of this session.\n"
    "Every message is judged by Tolvaran.dll (beside this program) before it goes on:\n"
    "\n"
    "  --port N          the port to listen on (default 2525; 0: the system picks\n"
    "                    one, which is printed)\n"
    "  --outbox DIR      where messages that may go are kept, one .eml each\n"
    "                    (default %LOCALAPPDATA%\\Ravelgate\\outbox)\n"
    "  --quarantine DIR  where stopped messages are kept, so that a stop by mistake\n"
    "                    loses nothing (default %LOCALAPPDATA%\\Ravelgate\\quarantine)\n"
    "  --query-only      test only: nothing is recorded or stopped; a detection is\n"
    "                    marked with an X-Ravelgate-Report header field\n"
    "  --max-size BYTES  the largest message taken (default 26214400); it is\n"
    "                    advertised, and a larger one is refused with 552\n"
    "  --upstream HOST:PORT  the outgoing server that messages which may go are\n"
    "                    passed on to (without it they are kept in the outbox);\n"
    "                    the client is told 250 only once that server took the\n"
    "                    message, its refusal as it came, and 451 when it cannot\n"
    "                    be reached. TLS is started with STARTTLS; the server's\n"
    "                    certificate must be trusted by this system and name HOST,\n"
    "                    or the client is told 451 and nothing is sent\n"
    "  --implicit-tls    TLS from the first byte (the port 465 way), not STARTTLS\n"
    "  --set-credentials asks for the user name and password of the --upstream\n"
    "                    server (the password is not shown as it is typed) and\n"
    "                    keeps them for this user, encrypted by the system; they are\n"
    "                    then sent with AUTH PLAIN or LOGIN, only ever over TLS\n"
    "  --allow-plain-upstream  send in the clear to a server that offers no\n"
    "                    STARTTLS (without it such a server gets nothing)\n"
    "  --help            show this text; --version the version\n"
    "\n"
    "A stopped message gets \"554 5.7.1\" with the reason. One line per message goes\n"
    "to standard output: time, session, sender, recipient count, size, verdict and\n"
    "where the message went; never its subject or text.\n";

volatile LONG g_bStop = 0;

BOOL WINAPI OnConsoleEvent(DWORD)
{
    InterlockedExchange(&g_bStop, 1);
    return TRUE;
}

std::wstring Widen(const char *pszText)
{
    int cch = MultiByteToWideChar(CP_ACP, 0, pszText, -1, nullptr, 0);
    std::wstring wide(cch > 0 ? static_cast<size_t>(cch - 1) : 0, L'\0');
    if (cch > 1)
        MultiByteToWideChar(CP_ACP, 0, pszText, -1, &wide[0], cch);
    return wide;
}

// The user's own folder for the proxy's files.
std::wstring UserFolder(const wchar_t *pszLeaf)
{
    wchar_t szBase[MAX_PATH] = {};
    if (!GetEnvironmentVariableW(L"LOCALAPPDATA", szBase, MAX_PATH) &&
        !GetEnvironmentVariableW(L"APPDATA", szBase, MAX_PATH))
        GetTempPathW(MAX_PATH, szBase);
    std::wstring folder = szBase;
    if (!folder.empty() && folder.back() != L'\\')
        folder += L'\\';
    return folder + L"Ravelgate\\" + pszLeaf;
}

std::string ModuleBesideProgram()
{
    char szPath[MAX_PATH + 1] = {};
    DWORD cch = GetModuleFileNameA(nullptr, szPath, MAX_PATH);
    std::string path(szPath, cch);
    return path.substr(0, path.find_last_of('\\') + 1) + RAVELGATE_MODULE_NAME;
}

std::string UpstreamName(const ravelproxy::UpstreamSettings &upstream)
{
    return upstream.host + ":" + std::to_string(upstream.nPort);
}

// Asks for the user name and the password (without echo) and keeps them,
// encrypted for this user, for the upstream given.
int SetCredentials(const ravelproxy::UpstreamSettings &upstream)
{
    if (upstream.host.empty()) {
        std::fputs("ravelproxy: --set-credentials needs --upstream HOST:PORT\n", stderr);
        return 2;
    }
    ravelproxy::UpstreamCredentials credentials;
    std::fprintf(stderr, "User name for %s: ", UpstreamName(upstream).c_str());
    std::fflush(stderr);
    bool bRead = ravelproxy::ReadInputLine(true, &credentials.user);
    std::fputs("Password: ", stderr);
    std::fflush(stderr);
    bRead = bRead && ravelproxy::ReadInputLine(false, &credentials.password);
    DWORD dwError = 0;
    bool bSaved = bRead && !credentials.user.empty() && credentials.user.find('\0') == std::string::npos &&
                  ravelproxy::SaveUpstreamCredentials(UpstreamName(upstream), credentials, &dwError);
    ravelproxy::WipeSecret(&credentials.password);
    if (!bSaved) {
        std::fprintf(stderr, "ravelproxy: the credentials were not kept%s (error %lu)\n",
                     bRead ? "" : ": no user name and password given", dwError);
        return 1;
    }
    std::fprintf(stderr, "ravelproxy: credentials kept for %s\n", UpstreamName(upstream).c_str());
    return 0;
}

bool ParsePort(const char *pszText, USHORT *pnPort)
{
    char *pEnd = nullptr;
    unsigned long n = std::strtoul(pszText, &pEnd, 10);
    if (!*pszText || *pEnd || n > 65535)
        return false;
    *pnPort = static_cast<USHORT>(n);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    ravelproxy::ProxySettings settings;
    bool bSetCredentials = false;
    settings.outbox = UserFolder(L"outbox");
    settings.quarantine = UserFolder(L"quarantine");
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool bValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        } else if (arg == "--version") {
            std::puts("ravelproxy " RAVELGATE_VERSION);
            return 0;
        } else if (arg == "--port" && bValue) {
            if (!ParsePort(argv[++i], &settings.nPort)) {
                std::fprintf(stderr, "ravelproxy: not a port: %s\n", argv[i]);
                return 2;
            }
        } else if (arg == "--outbox" && bValue) {
            settings.outbox = Widen(argv[++i]);
        } else if (arg == "--quarantine" && bValue) {
            settings.quarantine = Widen(argv[++i]);
        } else if (arg == "--max-size" && bValue) {
            char *pEnd = nullptr;
            unsigned long n = std::strtoul(argv[++i], &pEnd, 10);
            if (!*argv[i] || *pEnd || n == 0) {
                std::fprintf(stderr, "ravelproxy: not a size: %s\n", argv[i]);
                return 2;
            }
            settings.limits.nMaxMessageSize = n;
        } else if (arg == "--upstream" && bValue) {
            std::string value = argv[++i];
            size_t nColon = value.rfind(':');
            if (nColon == std::string::npos || nColon == 0 ||
                !ParsePort(value.substr(nColon + 1).c_str(), &settings.upstream.nPort) || settings.upstream.nPort == 0) {
                std::fprintf(stderr, "ravelproxy: not HOST:PORT: %s\n", value.c_str());
                return 2;
            }
            settings.upstream.host = value.substr(0, nColon);
        } else if (arg == "--allow-plain-upstream") {
            settings.upstream.bAllowPlain = true;
        } else if (arg == "--set-credentials") {
            bSetCredentials = true;
        } else if (arg == "--implicit-tls") {
            settings.upstream.tls = ravelproxy::UpstreamTls::Implicit;
        } else if (arg == "--query-only") {
            settings.bQueryOnly = true;
        } else {
            std::fprintf(stderr, "ravelproxy: unknown option %s\n%s", arg.c_str(), Usage);
            return 2;
        }
    }

    if (bSetCredentials)
        return SetCredentials(settings.upstream);
    ravelproxy::UpstreamCredentials credentials;
    if (!settings.upstream.host.empty() &&
        ravelproxy::LoadUpstreamCredentials(UpstreamName(settings.upstream), &credentials)) {
        settings.upstream.user = credentials.user;
        settings.upstream.password = credentials.password;
        ravelproxy::WipeSecret(&credentials.password);
    }

    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        std::fputs("ravelproxy: Winsock is not available\n", stderr);
        return 2;
    }
    int nExit = 0;
    {
        ravelproxy::ProxyServer server(settings);
        ravelproxy::VerdictJudge judge;
        std::string error;
        if (!judge.Start(ModuleBesideProgram(), settings.bQueryOnly,
                         [&server](ravelproxy::JudgeJob *pJob) { server.Dispose(pJob); }, &error)) {
            std::fprintf(stderr, "ravelproxy: %s\n", error.c_str());
            WSACleanup();
            return 2;
        }
        if (!server.Listen(&error)) {
            std::fprintf(stderr, "ravelproxy: %s\n", error.c_str());
            nExit = 2;
        } else {
            SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
            std::printf("ravelproxy: listening on 127.0.0.1:%u\n", static_cast<unsigned>(server.Port()));
            std::fflush(stdout);
            server.Run(&judge, &g_bStop);
        }
        judge.Stop();
    }
    WSACleanup();
    return nExit;
}
