// A folder of stored messages (the outbox, the quarantine) as the user and
// the proxy's sender see it: each message is "ID.eml", ID its name without
// the extension. A waiting message sits in a folder of its arrival's day,
// "2027-01-02\ID.eml", or, once that holds kDayFolderMessages, in the
// day's next one, "2027-01-02-2", and so on: creating or renaming a file
// costs a lookup through its whole folder on some systems (a case-blind
// name search), so no folder a save writes into grows without bound. Files
// an earlier version kept in the folder itself are still its messages.
// A message being sent sits in the "sending" subfolder
// (see message_claim.h); one the upstream refused for good goes to
// "refused", a quarantined one the user released and that went, to
// "released", each with "ID.outcome" beside it saying what happened.
// The folder's size bound counts its waiting messages (the folder's own
// files and its day folders'), not the other subfolders'.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "suite/base/failure.h"

namespace ravelproxy {

constexpr wchar_t kSendingFolder[] = L"sending";
constexpr wchar_t kRefusedFolder[] = L"refused";
constexpr wchar_t kReleasedFolder[] = L"released";
constexpr wchar_t kMessageExtension[] = L".eml";
constexpr wchar_t kOutcomeExtension[] = L".outcome";

// Messages a day folder takes before the day's next one is begun.
constexpr unsigned kDayFolderMessages = 200;

enum class StoredState
{
    Waiting,  // in the folder itself
    Sending,  // claimed by a process that sends it now
    Refused,  // the upstream refused it for good
    Released, // released by the user and sent
};

// "waiting", "sending", "refused", "released".
const char *StoredStateName(StoredState state);

struct StoredEntry
{
    std::string id; // ANSI, as ravelctl takes it
    std::wstring path;
    StoredState state = StoredState::Waiting;
    int64_t tArrived = 0; // from its X-Ravelgate-Arrived, else the file's last write
    std::string outcome;  // its ".outcome" text, or empty
};

// Whether id can only name a file in the folder: not empty, no path
// separator, drive colon, "..", wildcard, control character or other
// character a file name may not hold, not a device's name ("NUL", "COM1"),
// and not ending in a dot or space (which the system would drop, naming
// another file).
bool IsMessageId(const std::string &id);

// folder + "\" + name.
std::wstring InFolder(const std::wstring &folder, const std::wstring &name);
std::wstring SubFolder(const std::wstring &folder, const wchar_t *pszSub);

// "2027-01-02" for nPart 1, "2027-01-02-N" for the day's later ones.
std::wstring DayFolderName(WORD wYear, WORD wMonth, WORD wDay, unsigned nPart);
// Whether name is one DayFolderName gives (so "sending" and the user's own
// folders are never taken for one).
bool IsDayFolderName(const std::wstring &name);
// The folders that hold the folder's waiting messages: itself, then its day
// folders, oldest first.
std::vector<std::wstring> WaitingFolders(const std::wstring &folder);
// The folder in which the waiting message of that file name is: first the
// day folders its name's date gives ("20270102-..." is of 2027-01-02),
// then the folder itself, then any day folder. False when it is in none.
bool FindWaitingFile(const std::wstring &folder, const std::wstring &name, std::wstring *pHome);
// The first day folder of the date a message's file name begins with; the
// folder itself for a name that gives no date.
std::wstring HomeOfName(const std::wstring &folder, const std::wstring &name);

// The messages of the folder and its subfolders, oldest first (by arrival,
// then by ID); files whose names are no ID are left out.
std::vector<StoredEntry> ListStoredMessages(const std::wstring &folder);

// The one entry of that ID, wherever it is in the folder. False when id is
// no ID or names no message.
bool FindStoredMessage(const std::wstring &folder, const std::string &id, StoredEntry *pEntry);

// The entries that arrived more than nDays days before tNow; those being
// sent are never among them.
std::vector<StoredEntry> OlderThan(const std::vector<StoredEntry> &entries, int64_t tNow, unsigned long nDays);

// Removes the message and its outcome. A message being sent is not removed
// (ERROR_SHARING_VIOLATION).
bool DeleteStoredMessage(const StoredEntry &entry, ravelbase::Failure *pFailure);

// Writes "ID.outcome" in folder: one line of text.
bool WriteOutcome(const std::wstring &folder, const std::wstring &name, const std::string &text,
                  ravelbase::Failure *pFailure);

// ANSI file names and IDs to the system's wide ones and back; false when a
// name does not survive the trip.
bool IdToName(const std::string &id, std::wstring *pName);
bool NameToId(const std::wstring &name, std::string *pId);

} // namespace ravelproxy
