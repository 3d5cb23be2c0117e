// The proxy's settings an administrator may fix through Group Policy:
// values under Software\Policies\Ravelgate\Proxy (machine, then user; see
// support/policy_values.h). A value set there wins over the command line
// and the ini file.
#pragma once

#include <string>
#include <vector>

#include "suite/proxy/proxy_server.h"

namespace ravelproxy {

// The value names under the Proxy key.
extern const wchar_t kPolicyUpstreamHost[];        // REG_SZ: the upstream's host
extern const wchar_t kPolicyUpstreamPort[];        // REG_DWORD: 1 to 65535
extern const wchar_t kPolicyUpstreamImplicitTls[]; // REG_DWORD: 1 TLS from the first byte, 0 STARTTLS
extern const wchar_t kPolicyClientLoginRequired[]; // REG_DWORD: 1 clients give the login, 0 not
extern const wchar_t kPolicyQuarantineLimitMb[];   // REG_DWORD: megabytes, 0 no bound
extern const wchar_t kPolicyPassUnjudged[];        // REG_DWORD: 1 an unjudged message goes on, 0 told 451

// Puts every policy-set value into *pSettings, one line in *pNotices for
// each ("upstream host mail.example.org (machine policy)"). A value a
// policy sets that the proxy cannot use (a port of 0, a host with a
// colon) is not worked around: false with the reason, and the proxy does
// not start.
bool ApplyProxyPolicy(ProxySettings *pSettings, std::vector<std::string> *pNotices, ravelbase::Failure *pFailure);

} // namespace ravelproxy
