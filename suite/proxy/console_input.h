// One line typed by the user, for --set-credentials. A password is read
// with the console's echo off, so it never shows on the screen; from a
// pipe (a script setting the credentials) it is read as it comes.
#pragma once

#include <string>

namespace ravelproxy {

// The line without its line end; false at the end of input.
bool ReadInputLine(bool bEcho, std::string *pLine);

} // namespace ravelproxy
