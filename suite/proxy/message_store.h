// A folder of messages, one .eml file each: the outbox (messages that may
// go, when no upstream server is set) and the quarantine (messages that
// were stopped, so that a stop by mistake loses nothing). Each is kept in
// a folder of its arrival's day (stored_folder.h). Each file is
// written under a temporary name and renamed when complete, so a crash
// never leaves half a message under a message's name, and a name once
// given is never written over. A folder may have a size bound: a message
// that would take it past the bound is not kept (kStoreFull).
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "suite/base/failure.h"
#include "suite/proxy/smtp_session.h"

namespace ravelproxy {

// The error a store gives for a message that would take it past its bound.
constexpr DWORD kStoreFull = 1295; // ERROR_DISK_QUOTA_EXCEEDED

// A message written in full under its temporary name, not yet in the
// folder; removed when it goes out of scope uncommitted.
class PendingMessage
{
public:
    PendingMessage() = default;
    ~PendingMessage() { Abandon(); }
    PendingMessage(const PendingMessage &) = delete;
    PendingMessage &operator=(const PendingMessage &) = delete;

    bool IsPending() const { return !m_temporary.empty(); }
    void Abandon();

private:
    friend class MessageStore;
    std::wstring m_temporary;
    std::wstring m_final;
    uint64_t m_cbSize = 0;
    std::wstring m_home; // its day folder
};

class MessageStore
{
public:
    // cbLimit: the most the folder's messages may take together (0: no bound).
    explicit MessageStore(const std::wstring &folder, uint64_t cbLimit = 0) : m_folder(folder), m_cbLimit(cbLimit) {}

    // Writes the message under a temporary name: the proxy's own header
    // fields ("X-Ravelgate-Envelope-From", "-Envelope-To" once per
    // recipient, "-Arrived", "-Client-Login" when the client gave the
    // proxy login, "-Note" when a note is given), then
    // reportField (one whole "X-Ravelgate-Report: ..." line, or empty),
    // "X-Ravelgate-Proxy-Fields" naming every one of them, and the data.
    // The folder and its parents are made when missing. False, with why
    // (the system's code, kStoreFull past the bound), when it could not be
    // written; nothing is left then.
    bool Prepare(const SmtpMessage &message, int64_t tArrived, const std::string &note, const std::string &reportField,
                 PendingMessage *pPending, ravelbase::Failure *pFailure);
    // Gives a prepared message its name in the folder.
    bool Commit(PendingMessage *pPending, std::wstring *pPath, ravelbase::Failure *pFailure);
    // Prepare and Commit at once.
    bool Save(const SmtpMessage &message, int64_t tArrived, const std::string &note, std::wstring *pPath,
              ravelbase::Failure *pFailure, const std::string &reportField = std::string());

    const std::wstring &Folder() const { return m_folder; }
    uint64_t Limit() const { return m_cbLimit; }

private:
    // What the folder's waiting messages take now, counted again from its
    // folders (the user may have deleted some since, the sender sent some).
    uint64_t CountUsed() const;
    // The day folder a message of that arrival goes to (made when missing).
    bool DayFolderFor(const SYSTEMTIME &time, std::wstring *pHome, ravelbase::Failure *pFailure);

    std::wstring m_folder;
    uint64_t m_cbLimit;
    std::mutex m_lock;     // over the counts below: sessions save at once
    uint64_t m_cbUsed = 0; // as last counted, plus what was committed since
    bool m_bCounted = false;
    // The day folder being filled, and how many files it held as last
    // counted plus those committed since.
    WORD m_wYear = 0, m_wMonth = 0, m_wDay = 0;
    unsigned m_nPart = 0;
    unsigned m_nInPart = 0;
};

// Makes the folder and any of its parents that are missing.
bool MakeFolders(const std::wstring &folder, ravelbase::Failure *pFailure);

// "Sun, 24 Dec 2026 12:00:00 +0000" for a time in seconds since 1970, UTC.
std::string MailDateUtc(int64_t tUtc);

} // namespace ravelproxy
