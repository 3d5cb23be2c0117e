/*
 * Both ends of the conversation over the control pipe, and the text shown at start. The asking
 * functions send a command through AskRunningProxy, print the reply's lines and turn the outcome
 * into an exit code; AddProxyCommands registers the handlers that produce those replies inside the
 * running proxy. The two sides agree on the kStatus names, which the handlers write as
 * "name=value" and StatusValue picks out again. Text travels as UTF-8 and is converted just before
 * it is shown.
 */
#include "suite/proxy/proxy_lifecycle.h"

#include <cstdio>

#include "suite/proxy/upstream_credentials.h"
#include "suite/base/text_conversion.h"

namespace ravelproxy {

namespace {

// How long a client waits for a busy pipe, and --stop for the proxy to end
// (its judge may first finish a message the user is asked about).
constexpr DWORD kAskTimeoutMs = 10 * 1000;
// Keep it a whole number of seconds: the time-out message divides by 1000, so 60000 is shown as 60
// s.
constexpr DWORD kStopTimeoutMs = 60 * 1000;

// The pipe's UTF-8 text as the console's code page shows it.
std::string Shown(const std::string &utf8)
{
    return ravelbase::AnsiFromUtf8(utf8);
}

// Gives "host:port", or "" without an upstream. The same text is the name LoadUpstreamCredentials
// is asked for, so a change of its form would look for the credentials under another name.
std::string UpstreamName(const UpstreamSettings &upstream)
{
    return upstream.host.empty() ? std::string() : upstream.host + ":" + std::to_string(upstream.nPort);
}

// The reason a request could not be made, for the user; true when it
// was that no proxy runs.
bool SayWhyNotAsked(DWORD dwError)
{
    // Callers turn this true into exit code 1 and the false of the other cases into 2, so a script
    // can tell "nothing to ask" from "asking failed".
    if (dwError == ERROR_FILE_NOT_FOUND) {
        std::puts("ravelproxy: no proxy runs for this user");
        return true;
    }
    if (dwError == ERROR_ACCESS_DENIED)
        std::fputs("ravelproxy: the control pipe is held by a program of another user; it was not asked\n", stderr);
    else
        std::fprintf(stderr, "ravelproxy: the running proxy could not be asked (error %lu)\n", dwError);
    return false;
}

// The 1 is in milliseconds; 0 would mean the pipe's own default wait. Any error but
// ERROR_FILE_NOT_FOUND counts as "still there", so that StopRunningProxy does not report an end it
// has not seen.
bool PipeExists(const std::wstring &name)
{
    // False at once when there is no such pipe; true, or a time-out, when
    // it is there, free or busy.
    return WaitNamedPipeW(name.c_str(), 1) || GetLastError() != ERROR_FILE_NOT_FOUND;
}

// How the start line describes the way to the upstream: with plain
// allowed, a server without TLS still never gets the credentials.
std::string HowItGoesUpstream(const UpstreamSettings &upstream)
{
    // Decided first because bAllowPlain has no say here: with TLS from the first byte there is no
    // STARTTLS offer that could be absent.
    if (upstream.tls == UpstreamTls::Implicit)
        return upstream.user.empty() ? " (TLS from the first byte), no credentials kept"
                                     : " (TLS from the first byte), signing in with the kept credentials";
    const std::string way = upstream.bAllowPlain ? " (STARTTLS, or plain to a server that offers none)" : " (STARTTLS)";
    if (upstream.user.empty())
        return way + ", no credentials kept";
    // With plain allowed the connection may end up without TLS, so the line has to say when the
    // credentials are used.
    return way + (upstream.bAllowPlain ? ", signing in with the kept credentials over TLS only"
                                       : ", signing in with the kept credentials");
}

} // namespace

// Works in two steps: the reply only confirms that the request was taken, and the end is then seen
// by the pipe's name going away.
int StopRunningProxy()
{
    ControlReply reply;
    ravelbase::Failure unasked;
    if (!AskRunningProxy(kControlStop, {}, kAskTimeoutMs, &reply, &unasked))
        return SayWhyNotAsked(unasked.nCode) ? 1 : 2;
    if (!reply.bOk) {
        for (const std::string &line : reply.lines)
            std::fprintf(stderr, "ravelproxy: %s\n", Shown(line).c_str());
        return 2;
    }
    const std::string pid = StatusValue(reply, kStatusPid);
    std::printf("ravelproxy: asked the proxy (PID %s) to stop\n", pid.c_str());
    // The wait below can last a minute; without the flush a redirected output would show this line
    // only after it.
    std::fflush(stdout);
    std::wstring name;
    if (!ControlPipeName(&name, &unasked))
        return 2;
    const DWORD tStart = GetTickCount();
    while (PipeExists(name)) {
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to
        // 0x00000100 it gives 0x200, which is 512 ms.
        if (GetTickCount() - tStart > kStopTimeoutMs) {
            std::printf("ravelproxy: it still runs after %lu s (a message may wait for the user's answer)\n",
                        kStopTimeoutMs / 1000);
            // Giving up does not take the request back; the proxy may still end later.
            return 2;
        }
        Sleep(100);
    }
    std::puts("ravelproxy: it stopped");
    return 0;
}

int ShowRunningStatus()
{
    ControlReply reply;
    ravelbase::Failure unasked;
    if (!AskRunningProxy(kControlStatus, {}, kAskTimeoutMs, &reply, &unasked))
        return SayWhyNotAsked(unasked.nCode) ? 1 : 2;
    // Printed without the "ravelproxy:" prefix, so that the name=value lines can be read by a
    // script. The lines of a refusal also go to standard output, and the exit code tells them
    // apart.
    for (const std::string &line : reply.lines)
        std::printf("%s\n", Shown(line).c_str());
    return reply.bOk ? 0 : 2;
}

int ReloadRunningProxy()
{
    ControlReply reply;
    ravelbase::Failure unasked;
    if (!AskRunningProxy(kControlReload, {}, kAskTimeoutMs, &reply, &unasked))
        return SayWhyNotAsked(unasked.nCode) ? 1 : 2;
    for (const std::string &line : reply.lines)
        std::fprintf(reply.bOk ? stdout : stderr, "ravelproxy: %s\n", Shown(line).c_str());
    return reply.bOk ? 0 : 2;
}

// Finding a proxy that answers counts as success for a second start, hence 0. The status command
// serves as the question because its reply carries the PID, address and log to name.
int ReportRunningProxy()
{
    ControlReply reply;
    ravelbase::Failure unasked;
    if (AskRunningProxy(kControlStatus, {}, kAskTimeoutMs, &reply, &unasked) && reply.bOk) {
        const std::string log = StatusValue(reply, kStatusLog);
        std::printf("ravelproxy: already running for this user (PID %s) on %s; its log: %s\n",
                    StatusValue(reply, kStatusPid).c_str(), StatusValue(reply, kStatusAddress).c_str(),
                    log.empty() ? "standard output only" : Shown(log).c_str());
        return 0;
    }
    // The error code separates a pipe held by someone else, a pipe that vanished between the
    // failed start and this question, and a proxy that is there but silent. These cases end in 2.
    if (unasked.nCode == ERROR_ACCESS_DENIED)
        std::fputs("ravelproxy: the control pipe of this user's proxy is held by a program of another user; not "
                   "starting (it could pose as this proxy)\n",
                   stderr);
    else if (unasked.nCode == ERROR_FILE_NOT_FOUND)
        std::fputs("ravelproxy: another proxy of this user was starting or stopping; try again\n", stderr);
    else
        std::fprintf(stderr, "ravelproxy: a proxy of this user seems to run but does not answer (error %lu)\n",
                     unasked.nCode);
    return 2;
}

// Call it once the server has its port, because Port() is read here and kept. The handlers hold
// pServer and pbStop as plain pointers, so both must outlive the commands; what they need of
// options is copied, so options may go.
void AddProxyCommands(ControlServer *pControl, ProxyServer *pServer, const ProxyOptions &options, volatile LONG *pbStop)
{
    const ProxySettings &settings = options.settings;
    // What does not change while it runs, as the status gives it.
    std::vector<std::string> fixed = {
        std::string(kStatusPid) + "=" + std::to_string(GetCurrentProcessId()),
        std::string(kStatusAddress) + "=127.0.0.1:" + std::to_string(pServer->Port()),
        std::string(kStatusUpstream) + "=" + UpstreamName(settings.upstream),
        std::string(kStatusOutbox) + "=" + ravelbase::Utf8FromWide(settings.outbox),
        std::string(kStatusQuarantine) + "=" + ravelbase::Utf8FromWide(settings.quarantine),
        std::string(kStatusLog) + "=" + ravelbase::Utf8FromWide(settings.logFile),
    };
    pControl->AddCommand(kControlStatus, [pServer, fixed](const std::string &, const std::vector<std::string> &) {
        ControlReply reply;
        reply.bOk = true;
        reply.lines = fixed;
        // Asked anew for each status request, since this count changes while the fixed lines do
        // not.
        reply.lines.push_back(std::string(kStatusStoppedToday) + "=" + std::to_string(pServer->StoppedToday()));
        return reply;
    });
    pControl->AddCommand(kControlStop, [pServer, pbStop](const std::string &, const std::vector<std::string> &) {
        std::puts("ravelproxy: stopping (asked by ravelproxy --stop)");
        std::fflush(stdout);
        // The flag must be set before Wake: a loop woken first could find it still 0 and go back
        // to waiting.
        InterlockedExchange(pbStop, 1);
        pServer->Wake();
        ControlReply reply;
        reply.bOk = true;
        reply.lines.push_back(std::string(kStatusPid) + "=" + std::to_string(GetCurrentProcessId()));
        return reply;
    });
    const std::string upstream = UpstreamName(settings.upstream);
    pControl->AddCommand(kControlReload, [pServer, upstream](const std::string &, const std::vector<std::string> &) {
        ControlReply reply;
        reply.bOk = true;
        // Still an ok reply, so --reload ends with 0 when there was nothing to read again.
        if (upstream.empty()) {
            reply.lines.push_back("no upstream is set: there are no credentials or server certificates to check");
            return reply;
        }
        pServer->Reload();
        UpstreamCredentials credentials;
        // Loaded just to report whether credentials are kept; the password is not needed for that
        // and is wiped at once.
        const bool bKept = LoadUpstreamCredentials(upstream, &credentials);
        WipeSecret(&credentials.password);
        reply.lines.push_back(std::string(bKept ? "credentials are kept" : "no credentials are kept") + " for " +
                              upstream + "; the next message " +
                              (bKept ? "signs in with them" : "goes without signing in") +
                              " on a new connection, whose certificate is checked against the roots trusted now");
        return reply;
    });
}

std::string StartBanner(const ProxyServer &server, const ProxyOptions &options)
{
    const ProxySettings &settings = options.settings;
    // Taken from the server, not the settings, because a configured port of 0 leaves the choice to
    // the system.
    const std::string port = std::to_string(server.Port());
    std::string text = "ravelproxy: listening on 127.0.0.1:" + port + "\n";
    if (server.ServesIPv6())
        text += "ravelproxy: listening on [::1]:" + port + "\n";
    if (settings.upstream.host.empty())
        text += "ravelproxy: upstream none: messages that may go wait in the outbox\n";
    else
        text += "ravelproxy: upstream " + UpstreamName(settings.upstream) + HowItGoesUpstream(settings.upstream) + "\n";
    text += "ravelproxy: outbox " + Shown(ravelbase::Utf8FromWide(settings.outbox)) + "\n";
    text += "ravelproxy: quarantine " + Shown(ravelbase::Utf8FromWide(settings.quarantine)) + "\n";
    // The limit is in bytes and shown in MB: 10485760 gives 10. A limit of 0 means no bound, so
    // the remark about a new file is left out.
    if (settings.logFile.empty())
        text += "ravelproxy: log: standard output only\n";
    else
        text += "ravelproxy: log " + Shown(ravelbase::Utf8FromWide(settings.logFile)) +
                (settings.cbLogLimit ? " (a new one past " + std::to_string(settings.cbLogLimit / (1024 * 1024)) +
                                           " MB, three old ones kept)"
                                     : std::string()) +
                "\n";
    // Not passed through Shown: this path is already in the ANSI code page, unlike the UTF-8 made
    // from the wide paths.
    if (!options.configFile.empty())
        text += "ravelproxy: settings from " + options.configFile + "\n";
    for (const std::string &notice : options.policyNotices)
        text += "ravelproxy: set by policy: " + notice + "\n";
    return text;
}

} // namespace ravelproxy
