// A folder of messages, one .eml file each: the outbox (messages that may
// go, when no upstream server is set) and the quarantine (messages that
// were stopped, so that a stop by mistake loses nothing). Each file is
// written under a temporary name and renamed when complete, so a crash
// never leaves half a message under a message's name, and a name once
// given is never written over.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "smtp_session.h"

namespace ravelproxy {

class MessageStore
{
public:
    explicit MessageStore(const std::wstring &folder) : m_folder(folder) {}

    // The message with its envelope and arrival time in header fields of
    // our own at the top ("X-Ravelgate-Envelope-From", "-Envelope-To" once
    // per recipient, "X-Ravelgate-Arrived", and "X-Ravelgate-Note" when a
    // note is given); the folder and its parents are made when missing.
    // False, with the system's error code, when it could not be kept.
    bool Save(const SmtpMessage &message, int64_t tArrived, const std::string &note, std::wstring *pPath,
              DWORD *pdwError);

    const std::wstring &Folder() const { return m_folder; }

private:
    std::wstring m_folder;
};

// Makes the folder and any of its parents that are missing.
bool MakeFolders(const std::wstring &folder, DWORD *pdwError);

// "Sun, 24 Dec 2026 12:00:00 +0000" for a time in seconds since 1970, UTC.
std::string MailDateUtc(int64_t tUtc);

} // namespace ravelproxy
