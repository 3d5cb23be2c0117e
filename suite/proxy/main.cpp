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
#include <vector>

#include <ravelgate/ravelgate.h>

#include "suite/proxy/client_login.h"
#include "suite/proxy/console_input.h"
#include "suite/proxy/control_server.h"
#include "suite/proxy/proxy_events.h"
#include "suite/proxy/proxy_lifecycle.h"
#include "suite/proxy/proxy_options.h"
#include "suite/proxy/proxy_policy.h"
#include "suite/proxy/proxy_server.h"
#include "suite/proxy/trusted_root.h"
#include "suite/proxy/tray_icon.h"
#include "suite/proxy/upstream_credentials.h"
#include "suite/proxy/verdict_judge.h"
#include "suite/base/text_conversion.h"

namespace {

// Shared by the console handler, which the system calls on a thread of its own, and the serving
// loop, which gets its address.
volatile LONG g_bStop = 0;

// Treats every event alike. TRUE marks it as handled, so that Ctrl+C does not end the process
// before main has stopped the judge.
BOOL WINAPI OnConsoleEvent(DWORD)
{
    InterlockedExchange(&g_bStop, 1);
    return TRUE;
}

std::string ModuleBesideProgram()
{
    char szPath[MAX_PATH + 1] = {};
    DWORD cch = GetModuleFileNameA(nullptr, szPath, MAX_PATH);
    std::string path(szPath, cch);
    // Keeps everything up to the last backslash: "C:\Tools\ravelproxy.exe" leaves "C:\Tools\" in
    // front of the module name. Without a backslash npos + 1 is 0, and the bare name remains.
    return path.substr(0, path.find_last_of('\\') + 1) + RAVELGATE_MODULE_NAME;
}

// Credentials are saved and looked up under this name, so both sides must build it here: "mail"
// and 587 give "mail:587".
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
    ravelbase::Failure unsaved;
    bool bSaved = bRead && !credentials.user.empty() && credentials.user.find('\0') == std::string::npos &&
                  ravelproxy::SaveUpstreamCredentials(UpstreamName(upstream), credentials, &unsaved);
    ravelproxy::WipeSecret(&credentials.password);
    if (!bSaved) {
        std::fprintf(stderr, "ravelproxy: the credentials were not kept%s (error %lu)\n",
                     bRead ? "" : ": no user name and password given", unsaved.nCode);
        return 1;
    }
    std::fprintf(stderr, "ravelproxy: credentials kept for %s\n", UpstreamName(upstream).c_str());
    return 0;
}

// Prints the login the user's mail clients are set up with.
int ShowClientLogin()
{
    ravelproxy::ClientLogin login;
    ravelbase::Failure failure;
    if (!ravelproxy::LoadOrCreateClientLogin(&login, &failure)) {
        std::fprintf(stderr, "ravelproxy: the client login cannot be made or read (error %lu)\n", failure.nCode);
        return 1;
    }
    std::printf("user: %s\npassword: %s\n", login.user.c_str(), login.password.c_str());
    ravelproxy::WipeSecret(&login.password);
    return 0;
}

// Adds a private authority to the user's Root store; the running proxy
// checks the next upstream's chain with it.
int TrustRoot(const std::string &file)
{
    ravelproxy::RootCertificate added;
    ravelbase::Failure failure;
    const std::wstring path = ravelbase::WideFromAnsi(file);
    if (!ravelproxy::TrustRootCertificate(path, &added, &failure)) {
        std::fprintf(stderr, "ravelproxy: %s: %s\n", file.c_str(), failure.text.c_str());
        return 1;
    }
    std::printf("ravelproxy: trusted for this user: %s (SHA-1 %s)\n", added.subject.c_str(), added.thumbprint.c_str());
    return 0;
}

// The icon while the proxy runs, unless --no-tray; without a desktop the
// proxy runs on without it. What the log is to say about it.
std::string StartTray(const ravelproxy::ProxyOptions &options, ravelproxy::TrayIcon *pTray,
                      ravelproxy::ProxyServer *pServer)
{
    if (options.bNoTray)
        return std::string();
    ravelproxy::TrayIconSettings tray;
    tray.quarantine = options.settings.quarantine;
    tray.quit = []() { InterlockedExchange(&g_bStop, 1); };
    ravelbase::Failure failure;
    std::string notice;
    if (!pTray->Start(tray, &failure, &notice))
        return "no icon in the notification area: " + failure.text + "; running without it";
    pServer->SetObserver(pTray);
    return notice.empty() ? std::string() : "icon in the notification area: " + notice;
}

} // namespace

int main(int argc, char **argv)
{
    ravelproxy::ProxyOptions options = ravelproxy::DefaultOptions();
    ravelbase::Failure failure;
    if (!ravelproxy::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), &options, &failure)) {
        std::fprintf(stderr, "ravelproxy: %s (--help shows the settings)\n", failure.text.c_str());
        return 2;
    }
    if (options.bHelp) {
        std::fputs(ravelproxy::HelpText().c_str(), stdout);
        return 0;
    }
    if (options.bVersion) {
        std::puts("ravelproxy " RAVELGATE_VERSION);
        return 0;
    }
    ravelproxy::ProxySettings &settings = options.settings;
    if (options.bShowClientLogin)
        return ShowClientLogin();
    if (!options.trustRootFile.empty())
        return TrustRoot(options.trustRootFile);
    if (options.bStop)
        return ravelproxy::StopRunningProxy();
    if (options.bReload)
        return ravelproxy::ReloadRunningProxy();
    if (options.bStatus)
        return ravelproxy::ShowRunningStatus();
    // Group Policy over the command line and the file; the credentials too
    // are kept for the upstream a policy names.
    if (!ravelproxy::ApplyProxyPolicy(&settings, &options.policyNotices, &failure)) {
        std::fprintf(stderr, "ravelproxy: %s\n", failure.text.c_str());
        return 2;
    }
    if (options.bSetCredentials)
        return SetCredentials(settings.upstream);
    // One proxy per user: the control pipe's first instance is the lock,
    // taken before anything is loaded or listened on. It is closed last,
    // so that its name is gone only once the proxy has stopped.
    ravelproxy::ControlServer control;
    ravelbase::Failure controlFailure;
    const bool bControl = control.Open(&controlFailure);
    if (!bControl && (controlFailure.nCode == ERROR_ACCESS_DENIED || controlFailure.nCode == ERROR_PIPE_BUSY))
        return ravelproxy::ReportRunningProxy();
    if (!bControl && controlFailure.nCode != ERROR_CALL_NOT_IMPLEMENTED) {
        std::fprintf(stderr, "ravelproxy: the control pipe cannot be made (error %lu)\n", controlFailure.nCode);
        return 2;
    }
    if (!bControl)
        std::fputs("ravelproxy: this system has no named pipes: a second start, --stop and ravelctl cannot find "
                   "this proxy\n",
                   stderr);
    // The login is offered even when not required, so that a client set up
    // with it goes on working; without it the proxy does not start unless
    // the user said that clients need none.
    ravelbase::Failure loginFailure;
    if (!ravelproxy::LoadOrCreateClientLogin(&settings.auth.login, &loginFailure) && settings.auth.bRequired) {
        std::fprintf(stderr, "ravelproxy: the client login cannot be made or read (error %lu)\n", loginFailure.nCode);
        return 2;
    }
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
        if (!judge.Start(ModuleBesideProgram(), settings.bQueryOnly, settings.nJudgingThreads, &failure)) {
            std::fprintf(stderr, "ravelproxy: %s\n", failure.text.c_str());
            WSACleanup();
            return 2;
        }
        ravelproxy::TrayIcon tray;
        const std::string trayNotice = StartTray(options, &tray, &server);
        if (!server.Listen(&failure)) {
            std::fprintf(stderr, "ravelproxy: %s\n", failure.text.c_str());
            nExit = 2;
        } else {
            SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
            std::fputs(ravelproxy::StartBanner(server, options).c_str(), stdout);
            std::fflush(stdout);
            if (!trayNotice.empty())
                server.Notice(trayNotice);
            for (const std::string &notice : options.policyNotices)
                server.Notice("set by policy: " + notice);
            ravelproxy::AddProxyCommands(&control, &server, options, &g_bStop);
            ravelbase::Failure serveFailure;
            if (bControl && !control.Start(&serveFailure))
                std::fprintf(stderr, "ravelproxy: the control pipe is not served (error %lu)\n", serveFailure.nCode);
            const std::string listening = "127.0.0.1:" + std::to_string(server.Port());
            const std::string upstream = settings.upstream.host.empty()
                                             ? std::string()
                                             : settings.upstream.host + ":" + std::to_string(settings.upstream.nPort);
            ravelproxy::WriteProxyStartedEvent(listening, upstream);
            server.Run(&judge, &g_bStop);
            ravelproxy::WriteProxyStoppedEvent(listening);
        }
        judge.Stop();
        // Its commands use the server: they end before it does.
        control.Stop();
        tray.Stop();
    }
    WSACleanup();
    return nExit;
}
