// The user's credentials for an upstream server, set once with
// "ravelproxy --set-credentials" and kept in the user's own registry hive
// encrypted with the system's data protection for that user, so that they
// are never on disk in the clear and no other user can read them.
#pragma once

#include <windows.h>

#include <string>

#include "suite/base/failure.h"
#include "suite/proxy/protected_secret.h"

namespace ravelproxy {

struct UpstreamCredentials
{
    std::string user;
    std::string password;
};

// Credentials are kept per upstream, named "HOST:PORT". False with the
// system's code.
bool SaveUpstreamCredentials(const std::string &upstream, const UpstreamCredentials &credentials,
                             ravelbase::Failure *pFailure);
// False when none are kept for that upstream or they cannot be decrypted.
bool LoadUpstreamCredentials(const std::string &upstream, UpstreamCredentials *pCredentials);
// When credentials were last kept (for any upstream): the time their key
// was written, zero when there is none. A cheap look before each message
// tells a running proxy that --set-credentials was run.
FILETIME UpstreamCredentialsWritten();

} // namespace ravelproxy
