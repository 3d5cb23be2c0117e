// Who holds a loopback port the proxy could not take, so that the user is
// told which program to look at instead of a Winsock error number.
#pragma once

#include <windows.h>

#include <string>

namespace ravelproxy {

// The program listening on 127.0.0.1:nPort (or on every address at that
// port), from the system's TCP table: "PID 1234, name.exe", "PID 1234", or
// empty where the system does not say (before Windows XP SP2, or a socket
// of no process it knows).
std::string PortOwner(USHORT nPort);

} // namespace ravelproxy
