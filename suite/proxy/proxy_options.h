// ravelproxy's settings, from its command line and from an ini file that
// takes the same settings under the same names (without the dashes). The
// file is read first, so the command line has the last word.
#pragma once

#include <string>
#include <vector>

#include "suite/base/failure.h"
#include "suite/proxy/proxy_server.h"

namespace ravelproxy {

struct ProxyOptions
{
    ProxySettings settings;
    std::string configFile; // the settings file read, given or the default one
    bool bSetCredentials = false;
    bool bShowClientLogin = false;
    std::string trustRootFile; // --trust-root: add it and end
    bool bNoTray = false;      // no icon in the notification area
    bool bStop = false;        // ask the running proxy to stop
    bool bReload = false;      // ask it to read credentials and trusted roots again
    bool bStatus = false;      // show the running proxy's status
    bool bHelp = false;
    bool bVersion = false;
    // What Group Policy fixed over the above, one line each (proxy_policy.h).
    std::vector<std::string> policyNotices;
};

// %LOCALAPPDATA%\Ravelgate\ravelproxy.ini: read by ParseCommandLine when
// it is there and no --config is given.
std::string DefaultConfigFile();

// The defaults: port 2525, the user's own folders for the outbox, the
// quarantine, the spool and the log file.
ProxyOptions DefaultOptions();

// The whole command line (without the program's name), --config FILE (or
// else DefaultConfigFile, when there) read before the rest. Reads, makes
// nothing. False with the reason.
bool ParseCommandLine(const std::vector<std::string> &args, ProxyOptions *pOptions, ravelbase::Failure *pFailure);

// An ini file's text: "name = value" lines, "#" or ";" comments, and an
// optional [ravelproxy] section header. False with the line and reason.
bool ParseConfigText(const std::string &text, ProxyOptions *pOptions, ravelbase::Failure *pFailure);

// What --help shows: every setting and what it does.
std::string HelpText();

} // namespace ravelproxy
