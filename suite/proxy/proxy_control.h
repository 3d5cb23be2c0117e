// How ravelctl and a second ravelproxy talk to the running ravelproxy of
// this Windows user: a local named pipe whose name carries the user's SID,
// made with FILE_FLAG_FIRST_PIPE_INSTANCE (so it is also the one-proxy-per-
// user lock) and an access list that admits only this user and SYSTEM.
// A client checks, before it trusts a reply, that the process serving the
// pipe runs as this user: another user could make the name first.
//
// One request, one reply, each one pipe message of UTF-8 text:
//   request: the command word, then its argument lines, "\n" between;
//   reply:   "ok" or "error", then lines of text, "\n" between.
// Commands:
//   status           "name=value" lines (kStatus* below)
//   stop             the proxy stops after this reply
//   reload           the upstream credentials and trusted roots are read again
// What waits in the outbox or the quarantine is sent on by whoever claims
// it first (the proxy's own sender or ravelctl), not through this pipe.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "suite/base/failure.h"

namespace ravelproxy {

constexpr char kControlStatus[] = "status";
constexpr char kControlStop[] = "stop";
constexpr char kControlReload[] = "reload";

// Names in the status reply.
constexpr char kStatusPid[] = "pid";
constexpr char kStatusAddress[] = "address";       // "127.0.0.1:2525"
constexpr char kStatusUpstream[] = "upstream";     // "HOST:PORT", or empty
constexpr char kStatusOutbox[] = "outbox";         // folder
constexpr char kStatusQuarantine[] = "quarantine"; // folder
constexpr char kStatusLog[] = "log";               // file, or empty
constexpr char kStatusStoppedToday[] = "stopped-today";

// The longest request or reply either side takes.
constexpr DWORD kControlMessageLimit = 64 * 1024;

// "\\.\pipe\Ravelgate.Proxy.S-1-5-21-..." for the user this process runs as.
// False with the system's error code when the user's SID cannot be read.
bool ControlPipeName(std::wstring *pName, ravelbase::Failure *pFailure);

struct ControlReply
{
    bool bOk = false;
    std::vector<std::string> lines; // after "ok" / "error"
};

// Sends one request to this user's running proxy and reads its reply.
// False when no proxy of this user runs (code ERROR_FILE_NOT_FOUND),
// when the pipe is served by a process of another user (ERROR_ACCESS_DENIED),
// or on another failure (its error code). dwTimeoutMs bounds the wait for
// a busy pipe.
bool AskRunningProxy(const std::string &command, const std::vector<std::string> &arguments, DWORD dwTimeoutMs,
                     ControlReply *pReply, ravelbase::Failure *pFailure);

// The same on the pipe of that name (a test's own).
bool AskControlPipe(const std::wstring &name, const std::string &command, const std::vector<std::string> &arguments,
                    DWORD dwTimeoutMs, ControlReply *pReply, ravelbase::Failure *pFailure);

// The request and reply texts, as they go over the pipe.
std::string ControlRequestText(const std::string &command, const std::vector<std::string> &arguments);
bool ParseControlRequest(const std::string &text, std::string *pCommand, std::vector<std::string> *pArguments);
std::string ControlReplyText(const ControlReply &reply);
bool ParseControlReply(const std::string &text, ControlReply *pReply);

// "name=value" lines of a status reply; empty when the name is not there.
std::string StatusValue(const ControlReply &reply, const char *pszName);

// The TOKEN_USER of a process's token, as its bytes.
bool ProcessUser(HANDLE hProcess, std::vector<BYTE> *pUser);

// Whether the process with this id runs as the same user as this process.
bool ProcessIsThisUser(DWORD dwProcessId);

} // namespace ravelproxy
