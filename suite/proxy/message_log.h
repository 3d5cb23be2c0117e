// The proxy's record of what became of each message: one line per message
// on standard output and appended to a log file of the user's. Only the
// serving loop writes it; it never holds a subject, a body or a credential.
#pragma once

#include <windows.h>

#include <string>

#include "support/unique_resource.h"

namespace ravelproxy {

class MessageLog
{
public:
    // An empty path: standard output only.
    explicit MessageLog(const std::wstring &path) : m_path(path) {}

    // Opens the file for appending (its folder made when missing); false
    // with the system's error code.
    bool Open(DWORD *pdwError);
    // One line, without its line end. A control character in it (a line
    // break from outside) is dropped: no line of the log is anyone else's.
    void Write(const std::string &line);
    // A line about the proxy itself rather than a message, with the time.
    void Notice(const std::string &text);

private:
    std::wstring m_path;
    ravelgate::ScopedHandle m_file;
};

} // namespace ravelproxy
