// Reading back a message the proxy stored in its outbox or quarantine:
// the proxy's own header fields at the file's start (written by
// MessageStore::Prepare, ended by "X-Ravelgate-Proxy-Fields") give the
// envelope it came with; the client's data follows them unchanged.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "suite/base/failure.h"

namespace ravelproxy {

struct StoredMessage
{
    std::string sender;                  // reverse-path without brackets; empty for <>
    std::vector<std::string> recipients; // forward-paths without brackets, Bcc ones too
    std::string arrived;                 // "X-Ravelgate-Arrived" as written
    std::string note;                    // "X-Ravelgate-Note", or empty
    std::string report;                  // "X-Ravelgate-Report" unfolded, or empty
    bool bClientLogin = false;           // "X-Ravelgate-Client-Login": its client gave the proxy login
    size_t cbHead = 0;                   // bytes of the proxy's fields; the data starts there
};

// The proxy's fields from the start of a stored file's text. False when
// the text does not start with them (not a file the proxy stored, or cut
// short before "X-Ravelgate-Proxy-Fields").
bool ParseStoredHead(const std::string &text, StoredMessage *pMessage);

// Reads the whole file and its proxy fields; *pText gets the file's text
// (fields and data). False with the system's error code, or
// ERROR_INVALID_DATA for a file without the proxy's fields.
bool ReadStoredMessage(const std::wstring &path, StoredMessage *pMessage, std::string *pText,
                       ravelbase::Failure *pFailure);

} // namespace ravelproxy
