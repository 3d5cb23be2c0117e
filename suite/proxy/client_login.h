// The login the user's own mail clients give the proxy (AUTH PLAIN or
// LOGIN on the loopback connection), so that another user of the machine,
// or a program that does not know it, cannot send through the proxy as the
// user. The user name is the Windows user's; the password is made at
// random the first time and kept for this user only, encrypted with the
// system's data protection like the upstream credentials.
#pragma once

#include <windows.h>

#include <string>

#include "suite/base/failure.h"

namespace ravelproxy {

struct ClientLogin
{
    std::string user;
    std::string password;
};

// The kept login, made and kept first when there is none. False with the
// system's error code when none can be read or made.
bool LoadOrCreateClientLogin(ClientLogin *pLogin, ravelbase::Failure *pFailure);

// Whether the user name and password given are the login's. The password
// is compared in time that does not depend on where it differs.
bool MatchesClientLogin(const ClientLogin &login, const std::string &user, const std::string &password);

} // namespace ravelproxy
