/*
 * Builds the proxy's ProxyOptions from defaults, an ini file and the command line, later sources
 * overriding earlier ones. One table, kOptions, drives it: an entry carries the name, where it may
 * stand, its help text and the function that checks a value and stores it. The file parser looks
 * names up there, the command line is run over it by ApplyOptions, and HelpText prints it.
 * DefaultOptions is meant to come first, then ParseCommandLine, which reads the file itself. A
 * refused value travels back as a Failure whose text gains the line and the path on its way up.
 */
#include "suite/proxy/proxy_options.h"
#include "suite/base/failure.h"
#include "suite/base/option_table.h"
#include "suite/base/text_conversion.h"

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ravelproxy {

namespace {

// Where an option may stand (its bits in the table).
constexpr unsigned kAnywhere = 0;        // the command line or the file
// ParseConfigText refuses an entry with this bit, so a settings file can neither start an action
// such as stop nor name a further file.
constexpr unsigned kCommandLineOnly = 1; // an action, or the file itself

using Option = ravelbase::OptionEntry<ProxyOptions>;

// The user's own folder for the proxy's files.
std::wstring UserPath(const wchar_t *pszLeaf)
{
    // Tried in order: the local application data folder, the roaming one, and the temporary folder
    // when neither variable is set.
    wchar_t szBase[MAX_PATH] = {};
    if (!GetEnvironmentVariableW(L"LOCALAPPDATA", szBase, MAX_PATH) &&
        !GetEnvironmentVariableW(L"APPDATA", szBase, MAX_PATH))
        GetTempPathW(MAX_PATH, szBase);
    std::wstring folder = szBase;
    // The temporary path ends in a backslash and the variables normally do not; without this check
    // the result would have two or none.
    if (!folder.empty() && folder.back() != L'\\')
        folder += L'\\';
    return folder + L"Ravelgate\\" + pszLeaf;
}

// Reads a decimal number from 0 to nMax. *pn is written only on success, so a caller's value
// survives a refusal.
bool ParseNumber(const std::string &text, unsigned long nMax, unsigned long *pn)
{
    char *pEnd = nullptr;
    unsigned long n = std::strtoul(text.c_str(), &pEnd, 10);
    // Each test catches something strtoul lets through: empty text reads as 0, "25x" stops at the
    // x, "-1" wraps to a huge number, and a number too large comes back as ULONG_MAX, which is
    // above the limits passed in this file.
    if (text.empty() || *pEnd || text[0] == '-' || n > nMax)
        return false;
    *pn = n;
    return true;
}

// The words are matched exactly, in lower case: "Yes" or "on" is refused and *pb stays as it was.
bool ParseSwitch(const std::string &value, bool *pb, ravelbase::Failure *pFailure)
{
    if (value == "yes" || value == "true" || value == "1") {
        *pb = true;
        return true;
    }
    if (value == "no" || value == "false" || value == "0") {
        *pb = false;
        return true;
    }
    return ravelbase::Fail(pFailure, "not yes or no: " + value);
}

bool ApplyPort(const std::string &value, ProxyOptions *p, ravelbase::Failure *pFailure)
{
    unsigned long n = 0;
    // 0 is let through on purpose, as the request that the system pick a port; 65536 is refused,
    // so the cast to USHORT loses nothing.
    if (!ParseNumber(value, 65535, &n))
        return ravelbase::Fail(pFailure, "not a port: " + value);
    p->settings.nPort = static_cast<USHORT>(n);
    return true;
}

// Host and port are stored together after both have been checked, so a refused value leaves the
// earlier upstream whole.
bool ApplyUpstream(const std::string &value, ProxyOptions *p, ravelbase::Failure *pFailure)
{
    // The last colon is the one before the port: "mail.example:587" has it at index 12, which
    // gives the host "mail.example" and the port 587.
    size_t nColon = value.rfind(':');
    unsigned long n = 0;
    // ":587" has no host, "mail.example:" no digits, and port 0 cannot be connected to; all three
    // are refused. The colon is tested first because nColon + 1 means nothing without one.
    if (nColon == std::string::npos || nColon == 0 || !ParseNumber(value.substr(nColon + 1), 65535, &n) || n == 0)
        return ravelbase::Fail(pFailure, "not HOST:PORT: " + value);
    p->settings.upstream.host = value.substr(0, nColon);
    p->settings.upstream.nPort = static_cast<USHORT>(n);
    return true;
}

bool ApplyMaxSize(const std::string &value, ProxyOptions *p, ravelbase::Failure *pFailure)
{
    unsigned long n = 0;
    // The bound is the largest signed 32-bit number. 0 is refused here and does not mean "no
    // bound", as it does for the store limits.
    if (!ParseNumber(value, 0x7fffffffUL, &n) || n == 0)
        return ravelbase::Fail(pFailure, "not a size: " + value);
    p->settings.limits.nMaxMessageSize = n;
    return true;
}

// A whole number from 1 to nMax into *pn.
bool ApplyCount(const std::string &value, unsigned long nMax, const char *pszWhat, unsigned long *pn,
                ravelbase::Failure *pFailure)
{
    // A 0 is written to *pn before it is refused, so callers pass a local variable and copy it to
    // the settings after success. The message repeats the range, as in "not a number of sessions
    // from 1 to 10000: 0".
    if (!ParseNumber(value, nMax, pn) || *pn == 0)
        return ravelbase::Fail(pFailure,
                               std::string("not ") + pszWhat + " from 1 to " + std::to_string(nMax) + ": " + value);
    return true;
}

// Seconds from 1 to a day, kept in milliseconds.
bool ApplySeconds(const std::string &value, DWORD *pdwMs, ravelbase::Failure *pFailure)
{
    unsigned long n = 0;
    // The bound of 86400 seconds also keeps the product in range: 86400 * 1000 is 86400000, well
    // within a DWORD.
    if (!ApplyCount(value, 24UL * 60 * 60, "a number of seconds", &n, pFailure))
        return false;
    *pdwMs = n * 1000;
    return true;
}

bool ApplyMaxSessions(const std::string &value, ProxyOptions *p, ravelbase::Failure *pFailure)
{
    unsigned long n = 0;
    // Through a local, so that a refused 0 or 10001 leaves the earlier number of sessions in
    // place.
    if (!ApplyCount(value, 10000, "a number of sessions", &n, pFailure))
        return false;
    p->settings.nMaxSessions = n;
    return true;
}

bool ApplyRelayWorkers(const std::string &value, ProxyOptions *p, ravelbase::Failure *pFailure)
{
    unsigned long n = 0;
    // Bounded much lower than the sessions, as each worker keeps an upstream session of its own.
    if (!ApplyCount(value, 64, "a number of relay workers", &n, pFailure))
        return false;
    p->settings.nRelayWorkers = n;
    return true;
}

bool ApplyJudgingThreads(const std::string &value, ProxyOptions *p, ravelbase::Failure *pFailure)
{
    unsigned long n = 0;
    // The lowest of the bounds: each judging thread loads the module in an apartment of its own,
    // so a thread costs more than a relay worker.
    if (!ApplyCount(value, 16, "a number of judging threads", &n, pFailure))
        return false;
    p->settings.nJudgingThreads = n;
    return true;
}

bool ApplyMaxRecipients(const std::string &value, ProxyOptions *p, ravelbase::Failure *pFailure)
{
    unsigned long n = 0;
    // Applies to one message's recipients, not to a session; it sits in limits beside the message
    // size.
    if (!ApplyCount(value, 100000, "a number of recipients", &n, pFailure))
        return false;
    p->settings.limits.nMaxRecipients = n;
    return true;
}

bool ApplyStoreLimit(const std::string &value, uint64_t *pcbLimit, ravelbase::Failure *pFailure)
{
    unsigned long n = 0;
    // Megabytes in, bytes out. 0 passes and stands for no bound, which is why this does not go
    // through ApplyCount.
    if (!ParseNumber(value, 1024UL * 1024, &n))
        return ravelbase::Fail(pFailure, "not a number of megabytes from 0 to 1048576: " + value);
    *pcbLimit = static_cast<uint64_t>(n) * 1024 * 1024;
    // Widened before multiplying: the largest value, 1048576 MB, is 2^40 bytes and would overflow
    // the 32-bit unsigned long of Windows.
    return true;
}

bool ApplyMaxJunkCommands(const std::string &value, ProxyOptions *p, ravelbase::Failure *pFailure)
{
    unsigned long n = 0;
    // A limit of 0 is refused, so this check cannot be switched off by the setting, only made
    // wide.
    if (!ApplyCount(value, 100000, "a number of commands", &n, pFailure))
        return false;
    p->settings.limits.nMaxJunkCommands = n;
    return true;
}

bool ApplyNoClientAuth(const std::string &value, ProxyOptions *p, ravelbase::Failure *pFailure)
{
    bool bOff = false;
    if (!ParseSwitch(value, &bOff, pFailure))
        return false;
    // The option is worded as a negative and the setting as a positive: "no-client-auth = yes"
    // clears bRequired, and "= no" sets it again.
    p->settings.auth.bRequired = !bOff;
    return true;
}

bool ApplyImplicitTls(const std::string &value, ProxyOptions *p, ravelbase::Failure *pFailure)
{
    bool b = false;
    if (!ParseSwitch(value, &b, pFailure))
        return false;
    // "no" puts STARTTLS back instead of leaving the field alone, so a later line can undo an
    // earlier one.
    p->settings.upstream.tls = b ? UpstreamTls::Implicit : UpstreamTls::StartTls;
    return true;
}

// An entry gives the name without dashes, the placeholder of its value (nullptr when it takes
// none), where it may stand, the help text, the function that applies it and, for help, a short
// form. The help follows the order of this table. A new setting needs one entry here to be known
// to the command line, the file and the help at once.
const Option kOptions[] = {
    {"config", "FILE", kCommandLineOnly,
     "read these settings from an ini file first (\"port = 2525\", one a line,\n"
     "the names as here without the dashes); the command line has the last word.\n"
     "Without it %LOCALAPPDATA%\\Ravelgate\\ravelproxy.ini is read when it is there",
     [](const std::string &v, ProxyOptions *p, ravelbase::Failure *) { return p->configFile = v, true; }},
    {"port", "N", kAnywhere,
     "the port to listen on, on 127.0.0.1 and ::1 only (default 2525; 0: the\n"
     "system picks one, which is printed)",
     ApplyPort},
    {"outbox", "DIR", kAnywhere,
     "where messages that may go are kept, one .eml each, when no upstream is\n"
     "set (default %LOCALAPPDATA%\\Ravelgate\\outbox)",
     [](const std::string &v, ProxyOptions *p, ravelbase::Failure *) {
         // The comma assigns first and then yields true, so any text is accepted; whether the
         // folder can be used is not checked here. The text comes in the ANSI code page and the
         // settings keep wide paths, hence the conversion.
         return p->settings.outbox = ravelbase::WideFromAnsi(v), true;
     }},
    {"quarantine", "DIR", kAnywhere,
     "where stopped messages are kept with their envelope, so that a stop by\n"
     "mistake loses nothing (default %LOCALAPPDATA%\\Ravelgate\\quarantine)",
     [](const std::string &v, ProxyOptions *p, ravelbase::Failure *) {
         return p->settings.quarantine = ravelbase::WideFromAnsi(v), true;
     }},
    {"spool", "DIR", kAnywhere,
     "where each message's data is written as it arrives, until it is judged and\n"
     "sent on or kept (default %LOCALAPPDATA%\\Ravelgate\\spool); its files go by\n"
     "themselves",
     [](const std::string &v, ProxyOptions *p, ravelbase::Failure *) {
         return p->settings.spool = ravelbase::WideFromAnsi(v), true;
     }},
    {"quarantine-limit", "MB", kAnywhere,
     "the most the quarantine's messages may take together (default 1024; 0: no\n"
     "bound). Past it a stopped message is still refused with 554 but not kept,\n"
     "and the log says so",
     [](const std::string &v, ProxyOptions *p, ravelbase::Failure *e) {
         // The captureless lambda picks the field and the shared function does the checking; the
         // three limits in MB differ in nothing but that field.
         return ApplyStoreLimit(v, &p->settings.cbQuarantineLimit, e);
     }},
    {"outbox-limit", "MB", kAnywhere,
     "the most the outbox's messages may take together (default 1024; 0: no\n"
     "bound). Past it a message that may go is told 451, to be sent again later",
     [](const std::string &v, ProxyOptions *p, ravelbase::Failure *e) {
         return ApplyStoreLimit(v, &p->settings.cbOutboxLimit, e);
     }},
    {"outbox-retry", "SECONDS", kAnywhere,
     "with an upstream set, how often what waits in the outbox is sent on, oldest\n"
     "first; it is also sent at the start (default 300)",
     [](const std::string &v, ProxyOptions *p, ravelbase::Failure *e) {
         // Seconds on the outside, milliseconds in the field, as its name says: 300 is stored as
         // 300000.
         return ApplySeconds(v, &p->settings.dwOutboxRetryMs, e);
     }},
    {"log", "FILE", kAnywhere,
     "the log file, one line appended per message: time, session, sender,\n"
     "recipient count, size, verdict and the reply; never its subject, text or\n"
     "a password (default %LOCALAPPDATA%\\Ravelgate\\ravelproxy.log)",
     [](const std::string &v, ProxyOptions *p, ravelbase::Failure *) {
         return p->settings.logFile = ravelbase::WideFromAnsi(v), true;
     }},
    {"log-limit", "MB", kAnywhere,
     "the size the log file may grow to before it is renamed FILE.1 (--log)\n"
     "(the older ones to .2 and .3, the oldest dropped) and a new one begun\n"
     "(default 10; 0: no bound, one file)",
     [](const std::string &v, ProxyOptions *p, ravelbase::Failure *e) {
         return ApplyStoreLimit(v, &p->settings.cbLogLimit, e);
     }},
    {"max-size", "BYTES", kAnywhere,
     "the largest message taken (default 26214400); it is advertised, and a\n"
     "larger one is refused with 552",
     ApplyMaxSize},
    {"max-recipients", "N", kAnywhere,
     "the most recipients a message may have (default 100, the least RFC 5321\n"
     "allows); past it RCPT gets 452",
     ApplyMaxRecipients},
    {"max-sessions", "N", kAnywhere, "the most clients served at once (default 100); one more is told 421",
     ApplyMaxSessions},
    {"relay-workers", "N", kAnywhere,
     "messages relayed at once, each over its own kept upstream session\n"
     "(default 8); as many as --judging-threads are judged at once",
     ApplyRelayWorkers},
    {"judging-threads", "N", kAnywhere,
     "messages of different clients judged at once, each thread with the module\n"
     "loaded in an apartment of its own (default 2); one client's messages are\n"
     "judged in turn",
     ApplyJudgingThreads},
    {"idle-timeout", "SECONDS", kAnywhere,
     "how long a client may go without ending a line before it is told 421 and\n"
     "closed; bytes that end no line do not count, time spent waiting for the\n"
     "proxy's answer does not either (default 300)",
     [](const std::string &v, ProxyOptions *p, ravelbase::Failure *e) {
         return ApplySeconds(v, &p->settings.dwIdleTimeoutMs, e);
     }},
    {"max-junk-commands", "N", kAnywhere,
     "how many commands that move nothing forward (NOOP, RSET, VRFY, HELP, a\n"
     "repeated EHLO) a session may give between two messages before it is told\n"
     "421 and closed (default 100)",
     ApplyMaxJunkCommands},
    {"max-session-time", "SECONDS", kAnywhere,
     "how long a session may last before it is told 421 and closed, once no\n"
     "message of it waits (default 1800)",
     [](const std::string &v, ProxyOptions *p, ravelbase::Failure *e) {
         // Held to one day at most, like the other times, so a session cannot be given an
         // unbounded life through this setting.
         return ApplySeconds(v, &p->settings.dwMaxSessionMs, e);
     }},
    {"no-client-auth", nullptr, kAnywhere,
     "let clients send without the proxy login. Then every program of every\n"
     "user of this computer can send through the proxy; the upstream\n"
     "credentials are still used only for a client that gave the login",
     ApplyNoClientAuth},
    {"no-tray", nullptr, kAnywhere,
     "no icon in the notification area (for a proxy that no one watches: a\n"
     "server, a test). Without a desktop the proxy runs without it anyway",
     [](const std::string &v, ProxyOptions *p, ravelbase::Failure *e) { return ParseSwitch(v, &p->bNoTray, e); }},
    {"pass-unjudged", nullptr, kAnywhere,
     "let a message go on that the module could not judge (its verdict call\n"
     "failed); without it such a message is told 451, to be sent again later",
     [](const std::string &v, ProxyOptions *p, ravelbase::Failure *e) {
         // Goes through ParseSwitch like the other yes-or-no settings, so "pass-unjudged = no" in
         // the file is a valid way to write the refusal out.
         return ParseSwitch(v, &p->settings.bPassUnjudged, e);
     }},
    {"query-only", nullptr, kAnywhere,
     "test only: nothing is recorded or stopped; a detection is marked with an\n"
     "X-Ravelgate-Report header field",
     [](const std::string &v, ProxyOptions *p, ravelbase::Failure *e) {
         return ParseSwitch(v, &p->settings.bQueryOnly, e);
     }},
    {"upstream", "HOST:PORT", kAnywhere,
     "the outgoing server that messages which may go are passed on to (without\n"
     "it they are kept in the outbox). The client is told 250 only once that\n"
     "server took the message, its refusal as it came, and 451 when it cannot\n"
     "be reached. TLS is started with STARTTLS; the server's certificate must be\n"
     "trusted by this system and name HOST, or the client is told 451",
     ApplyUpstream},
    {"upstream-timeout", "SECONDS", kAnywhere,
     "how long the upstream may take over each step of the conversation (its\n"
     "greeting, a command's reply) before it counts as not answering and the\n"
     "client is told 451 (default 60)",
     [](const std::string &v, ProxyOptions *p, ravelbase::Failure *e) {
         return ApplySeconds(v, &p->settings.upstream.dwTimeoutMs, e);
     }},
    {"implicit-tls", nullptr, kAnywhere, "TLS from the first byte (the port 465 way), not STARTTLS", ApplyImplicitTls},
    {"allow-plain-upstream", nullptr, kAnywhere,
     "send in the clear to an upstream that offers no STARTTLS (without it such\n"
     "a server gets nothing); credentials are never sent in the clear",
     [](const std::string &v, ProxyOptions *p, ravelbase::Failure *e) {
         // Concerns STARTTLS alone; with implicit-tls there is no offer to miss and this switch
         // changes nothing in the start line.
         return ParseSwitch(v, &p->settings.upstream.bAllowPlain, e);
     }},
    {"set-credentials", nullptr, kCommandLineOnly,
     "ask for the user name and password of the --upstream server (the password\n"
     "is not shown as it is typed), keep them for this user encrypted by the\n"
     "system, and end; they are then sent with AUTH PLAIN or LOGIN over TLS",
     [](const std::string &, ProxyOptions *p, ravelbase::Failure *) { return p->bSetCredentials = true, true; }},
    {"client-login", nullptr, kCommandLineOnly,
     "show the login the user's mail clients give the proxy (made the first\n"
     "time: \"user: NAME\" and \"password: SECRET\"), and end",
     [](const std::string &, ProxyOptions *p, ravelbase::Failure *) { return p->bShowClientLogin = true, true; }},
    {"trust-root", "FILE", kCommandLineOnly,
     "trust a private certificate authority (PEM or DER, self-signed) for the\n"
     "upstream's certificate, for this Windows user, and end",
     [](const std::string &v, ProxyOptions *p, ravelbase::Failure *) { return p->trustRootFile = v, true; }},
    {"stop", nullptr, kCommandLineOnly,
     "ask the proxy that runs for this user to stop (as Ctrl+C does: its\n"
     "sessions are closed), wait until it has, and end; exit code 1 when none\n"
     "runs",
     [](const std::string &, ProxyOptions *p, ravelbase::Failure *) { return p->bStop = true, true; }},
    {"status", nullptr, kCommandLineOnly,
     "show the proxy that runs for this user, one \"name=value\" a line: pid,\n"
     "address, upstream, outbox, quarantine, log, and stopped-today (the messages\n"
     "it stopped since midnight); exit code 1 when none runs",
     [](const std::string &, ProxyOptions *p, ravelbase::Failure *) { return p->bStatus = true, true; }},
    {"reload", nullptr, kCommandLineOnly,
     "ask the proxy that runs for this user to read the upstream credentials and\n"
     "the trusted roots again before its next message, and end (it also sees\n"
     "new credentials by itself at its next message)",
     [](const std::string &, ProxyOptions *p, ravelbase::Failure *) { return p->bReload = true, true; }},
    {"help", nullptr, kCommandLineOnly, "show this text",
     [](const std::string &, ProxyOptions *p, ravelbase::Failure *) { return p->bHelp = true, true; }, "-h"},
    {"version", nullptr, kCommandLineOnly, "show the version",
     [](const std::string &, ProxyOptions *p, ravelbase::Failure *) { return p->bVersion = true, true; }},
};

// Strips blanks, tabs and carriage returns at both ends. The file is read in binary, so getline
// leaves the \r of a Windows line end for this to remove.
std::string Trimmed(const std::string &text)
{
    const size_t nFirst = text.find_first_not_of(" \t\r");
    // Must come before the substr below, which needs a first character to count from.
    if (nFirst == std::string::npos)
        return std::string();
    // For "  port " the first is 2 and the last 5, so 5 - 2 + 1 takes 4 characters.
    return text.substr(nFirst, text.find_last_not_of(" \t\r") - nFirst + 1);
}

// False for a file that cannot be opened and for one of 1 MB or more, which the caller reports
// alike. An empty file succeeds and simply sets nothing.
bool ReadFile(const std::string &path, std::string *pText)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::ostringstream text;
    text << file.rdbuf();
    *pText = text.str();
    // Measured after reading, so a too large file is still read whole; *pText is filled even then
    // and must not be used on false.
    return text.str().size() < 1024 * 1024;
}

// What ravelproxy says of an argument it does not take.
std::string Refusal(ravelbase::OptionRefusal refusal, const std::string &arg, const Option *pOption, const void *)
{
    // pOption is read in this branch alone, where the option was found but its value is absent:
    // "--port needs N".
    if (refusal == ravelbase::OptionRefusal::NeedsValue)
        return arg + " needs " + pOption->pszValue;
    return "unknown option " + arg;
}

} // namespace

// In the ANSI code page because ParseCommandLine checks it with GetFileAttributesA and opens it
// through a narrow path.
std::string DefaultConfigFile()
{
    return ravelbase::AnsiFromWide(UserPath(L"ravelproxy.ini"));
}

// Sets the paths that depend on the user; the other settings keep what ProxyOptions starts with.
// Start from this before parsing, or a path that is set nowhere stays as ProxyOptions has it.
ProxyOptions DefaultOptions()
{
    ProxyOptions options;
    options.settings.outbox = UserPath(L"outbox");
    options.settings.quarantine = UserPath(L"quarantine");
    options.settings.logFile = UserPath(L"ravelproxy.log");
    options.settings.spool = UserPath(L"spool");
    return options;
}

// Applies the lines from top to bottom, so a repeated name takes its last value. It stops at the
// first bad line with the earlier ones already applied; on false the options are half changed and
// should be dropped.
bool ParseConfigText(const std::string &text, ProxyOptions *pOptions, ravelbase::Failure *pFailure)
{
    std::istringstream lines(text);
    std::string line;
    // Counts blank lines and remarks too, so that the number in a message matches what an editor
    // shows.
    for (int nLine = 1; std::getline(lines, line); ++nLine) {
        line = Trimmed(line);
        // A remark needs a line of its own: a # or ; after a value becomes part of the value. Any
        // other section name has no entry in the table and is refused below.
        if (line.empty() || line[0] == '#' || line[0] == ';' || line == "[ravelproxy]")
            continue;
        const std::string where = "line " + std::to_string(nLine) + ": ";
        const size_t nEquals = line.find('=');
        // Split at the first equals sign, so a value may hold more of them: "log = C:\a=b.log"
        // gives the name "log" and the value "C:\a=b.log". A line without one yields no option and
        // is refused.
        const Option *pOption = nEquals == std::string::npos
                                    ? nullptr
                                    : ravelbase::FindOptionNamed(kOptions, Trimmed(line.substr(0, nEquals)));
        if (!pOption || pOption->nBits != kAnywhere)
            return ravelbase::Fail(pFailure, where + "not a setting: " + line);
        // A Failure of its own lets the line number be put in front of the reason while the error
        // code is passed on unchanged.
        ravelbase::Failure why;
        if (!pOption->pfnApply(Trimmed(line.substr(nEquals + 1)), pOptions, &why))
            return ravelbase::Fail(pFailure, where + why.text, why.nCode);
    }
    return true;
}

bool ReadConfigFile(const std::string &path, ProxyOptions *pOptions, ravelbase::Failure *pFailure)
{
    std::string text;
    if (!ReadFile(path, &text))
        return ravelbase::Fail(pFailure, "cannot read the settings file " + path);
    ravelbase::Failure why;
    if (!ParseConfigText(text, pOptions, &why))
        return ravelbase::Fail(pFailure, path + ", " + why.text, why.nCode);
    return true;
}

// Goes over the arguments twice: first for the settings file, then for the options, so that the
// command line wins even when --config stands last. On false *pOptions may already hold part of
// the file.
bool ParseCommandLine(const std::vector<std::string> &args, ProxyOptions *pOptions, ravelbase::Failure *pFailure)
{
    // The file first, wherever --config stands; without it the user's own
    // when there is one.
    bool bConfigGiven = false;
    // Stops one short of the end because the name must follow; a --config as the last argument is
    // not seen here and is left to ApplyOptions below. Several files are read in turn, later ones
    // overriding earlier ones.
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] != "--config")
            continue;
        bConfigGiven = true;
        if (!ReadConfigFile(args[i + 1], pOptions, pFailure))
            return false;
    }
    if (!bConfigGiven) {
        const std::string path = DefaultConfigFile();
        // The user's own file may be absent without complaint, but once it exists it has to be
        // readable and correct, or the start fails.
        if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
            if (!ReadConfigFile(path, pOptions, pFailure))
                return false;
            // Recorded so that the start banner can name it; for a file given with --config the
            // table's own entry does this in the second pass.
            pOptions->configFile = path;
        }
    }
    const ravelbase::OptionRules<ProxyOptions> rules = {Refusal};
    // Meets --config again, but its entry just stores the name, so the file is not read a second
    // time over the options of the command line.
    return ravelbase::ApplyOptions(kOptions, args, rules, pOptions, nullptr, pFailure);
}

// Returns the text and leaves printing to the caller. The introduction is fixed and has to be kept
// in step by hand, for instance the port 2525; the list of options comes from the table.
std::string HelpText()
{
    std::string text = "usage: ravelproxy [--config FILE] [--port N] [--upstream HOST:PORT] [--outbox DIR]\n"
                       "                  [--quarantine DIR] [--log FILE] [--query-only] [...]\n"
                       "       ravelproxy --set-credentials --upstream HOST:PORT\n"
                       "       ravelproxy --client-login\n"
                       "       ravelproxy --trust-root CA.pem\n"
                       "       ravelproxy --status | --stop | --reload\n"
                       "\n"
                       "A local SMTP submission proxy for the mail clients of this session: point a\n"
                       "client at server 127.0.0.1, port 2525, without TLS, with the user name and\n"
                       "password that --client-login shows (nothing between the two leaves this\n"
                       "machine). Every message is judged by Tolvaran.dll (beside\n"
                       "this program) before it goes on; a message that looks like a mass-mailing\n"
                       "worm's is refused with \"554 5.7.1\" and kept in the quarantine.\n"
                       "\n"
                       "One proxy runs per Windows user: started again, it names the one that runs\n"
                       "and ends. --stop stops that one, --reload has it read the credentials and\n"
                       "the trusted roots again.\n"
                       "\n";
    // The column passed for each option, so the descriptions line up under one another; a longer
    // name in the table may call for a larger number.
    constexpr size_t kHelpColumn = 24;
    for (const Option &option : kOptions)
        text += ravelbase::OptionHelpLines(option, kHelpColumn);
    text += "\nIn the file a switch is written \"name = yes\" or \"name = no\".\n";
    return text;
}

} // namespace ravelproxy
