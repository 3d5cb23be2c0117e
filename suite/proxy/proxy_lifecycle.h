// ravelproxy as a program that runs in the background of the user's
// session: one per user, found through its control pipe; the commands it
// answers there; --stop and --reload, which ask it; and what it says when
// it starts.
#pragma once

#include <windows.h>

#include <string>

#include "suite/proxy/control_server.h"
#include "suite/proxy/proxy_options.h"
#include "suite/proxy/proxy_server.h"

namespace ravelproxy {

// --stop: asks this user's proxy to stop and waits (bounded) until its
// pipe is gone. 0: it stopped; 1: none ran; 2: it could not be asked or
// did not stop in time.
int StopRunningProxy();

// --status: its status lines as they come. 0: shown; 1: none runs; 2: it
// could not be asked.
int ShowRunningStatus();

// --reload: asks it to read the credentials and trusted roots again.
// 0: asked; 1: none ran; 2: it could not be asked.
int ReloadRunningProxy();

// A second start, after the pipe's first instance could not be made:
// names the proxy that runs (0), or says why none could be asked (2).
int ReportRunningProxy();

// status, stop and reload on the control pipe. *pbStop is what the
// serving loop watches, as Ctrl+C sets it.
void AddProxyCommands(ControlServer *pControl, ProxyServer *pServer, const ProxyOptions &options,
                      volatile LONG *pbStop);

// The start banner: where it listens, the upstream, and where the outbox,
// the quarantine, the log and the settings file are, and what policy set.
std::string StartBanner(const ProxyServer &server, const ProxyOptions &options);

} // namespace ravelproxy
