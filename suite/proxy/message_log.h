// The proxy's record of what became of each message: one line per message
// on standard output and appended to a log file of the user's. It never
// holds a subject, a body or a credential. Any thread may write to it.
// The file is rotated at a size bound: renamed NAME.1 (the older ones to
// .2 and so on, the oldest dropped) and begun again; a line is never lost
// to a rotation that could not be made, it goes to the file it would have
// left instead.
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "suite/base/failure.h"
#include "support/unique_resource.h"

namespace ravelproxy {

class MessageLog
{
public:
    // An empty path: standard output only. cbLimit: the size a file may
    // reach before it is rotated (0: never); nKept: the old files kept
    // (at least 1).
    explicit MessageLog(const std::wstring &path, uint64_t cbLimit = 0, int nKept = 3)
        : m_path(path), m_cbLimit(cbLimit), m_nKept(nKept < 1 ? 1 : nKept)
    {
    }

    // Opens the file for appending (its folder made when missing); false
    // with the system's error code.
    bool Open(ravelbase::Failure *pFailure);
    // One line, without its line end. A control character in it (a line
    // break from outside) is dropped: no line of the log is anyone else's.
    void Write(const std::string &line);
    // A line about the proxy itself rather than a message, with the time.
    void Notice(const std::string &text);

    const std::wstring &Path() const { return m_path; }

private:
    bool OpenFile(ravelbase::Failure *pFailure);
    void Rotate();

    std::wstring m_path;
    uint64_t m_cbLimit;
    int m_nKept;
    std::mutex m_lock;
    ravelgate::ScopedHandle m_file;
    uint64_t m_cbFile = 0;
    bool m_bShareDelete = true; // the open file can be renamed (not on Windows 9x)
};

} // namespace ravelproxy
