/*
 * Claims a waiting message for one sender and later settles it. Take finds the file, locks it and
 * renames it into the sending folder; Return, Remove or MoveTo then tries to take it out again and
 * ends the claim through Drop. The members are filled together at the end of a successful Take and
 * cleared together in Drop, so a non-empty m_name stands for the whole claim. The lock is closed
 * only after the move or delete has been tried, which lets ReturnAbandonedClaims treat an unlocked
 * message in "sending" as left behind.
 */
#include "suite/proxy/message_claim.h"

#include "suite/proxy/message_store.h"
#include "suite/proxy/stored_folder.h"

namespace ravelproxy {

namespace {

using ravelgate::ScopedFindHandle;
using ravelgate::ScopedHandle;

// Differs from the message's extension, so the search in ReturnAbandonedClaims does not pick up
// lock files.
constexpr wchar_t kLockExtension[] = L".lock";

// The lock of one message, held until the handle closes; null with
// ERROR_BUSY while another process holds it.
HANDLE TakeLock(const std::wstring &sending, const std::wstring &stem, ravelbase::Failure *pFailure)
{
    // The open handle is the lock, not the file's existence: OPEN_ALWAYS accepts a leftover file
    // nobody holds, while share mode 0 turns a second opener away.
    HANDLE hLock = CreateFileW(InFolder(sending, stem + kLockExtension).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                               nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (hLock == INVALID_HANDLE_VALUE) {
        const DWORD dwError = GetLastError();
        // Held open, or closing (its deletion pending) this moment.
        if (dwError == ERROR_SHARING_VIOLATION || dwError == ERROR_ACCESS_DENIED)
            ravelbase::Fail(pFailure, "the message is claimed by another process", ERROR_BUSY);
        else
            ravelbase::Fail(pFailure, "cannot take the message's lock", dwError);
        return nullptr;
    }
    return hLock;
}

// Cuts by length alone, so the name must end in kMessageExtension: "ID.eml" gives "ID".
std::wstring Stem(const std::wstring &name)
{
    return name.substr(0, name.size() - wcslen(kMessageExtension));
}

} // namespace

MessageClaim::~MessageClaim()
{
    // A settled claim has an empty name and is left alone; a failure here has no caller to be
    // told.
    if (IsTaken())
        Return(nullptr);
}

// Forgets the claim without touching the message. Callers move or delete the file first, because
// once the handle closes another process can take the lock.
void MessageClaim::Drop()
{
    m_lock.Reset();
    m_name.clear();
    m_home.clear();
    m_folder.clear();
}

bool MessageClaim::Take(const std::wstring &folder, const std::string &id, ravelbase::Failure *pFailure)
{
    // Taking a second message would overwrite m_lock and so release the first while it is still in
    // "sending".
    if (IsTaken())
        return ravelbase::Fail(pFailure, "a message is claimed already", ERROR_INVALID_PARAMETER);
    std::wstring stem;
    if (!IsMessageId(id) || !IdToName(id, &stem))
        return ravelbase::Fail(pFailure, id + " is not a message's ID", ERROR_INVALID_NAME);
    const std::wstring sending = SubFolder(folder, kSendingFolder);
    const std::wstring name = stem + kMessageExtension;
    std::wstring home;
    if (!FindWaitingFile(folder, name, &home))
        return ravelbase::Fail(pFailure, id + " is not waiting", ERROR_FILE_NOT_FOUND);
    // The lock file is created inside "sending", so the folder has to exist before the lock is
    // tried.
    if (!MakeFolders(sending, pFailure))
        return false;
    // Locked before the rename: a message in "sending" without a lock could be moved back by
    // another process's ReturnAbandonedClaims.
    ScopedHandle lock(TakeLock(sending, stem, pFailure));
    if (!lock)
        return false;
    // The rename is the claim: of two processes only one finds the file.
    if (!MoveFileExW(InFolder(home, name).c_str(), InFolder(sending, name).c_str(), MOVEFILE_WRITE_THROUGH)) {
        // A home folder that vanished after the search is reported like a vanished file: the
        // message is no longer waiting.
        const DWORD dwError = GetLastError();
        return ravelbase::Fail(pFailure, "cannot move the message to \"sending\"",
                               dwError == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : dwError);
    }
    m_folder = folder;
    m_home = home;
    m_name = name;
    m_lock = std::move(lock);
    return true;
}

std::wstring MessageClaim::Path() const
{
    return IsTaken() ? InFolder(SubFolder(m_folder, kSendingFolder), m_name) : std::wstring();
}

bool MessageClaim::Return(ravelbase::Failure *pFailure)
{
    if (!IsTaken())
        return ravelbase::Fail(pFailure, "no message is claimed", ERROR_INVALID_PARAMETER);
    // Without a replace flag the move fails if the home folder already has a file of that name, so
    // nothing there is overwritten.
    const bool bMoved = MoveFileExW(Path().c_str(), InFolder(m_home, m_name).c_str(), MOVEFILE_WRITE_THROUGH) != 0;
    if (!bMoved)
        ravelbase::FailWithLastError(pFailure, "cannot move the message back to its folder");
    // Left in "sending" when it could not move: the next pass returns it.
    Drop();
    return bMoved;
}

bool MessageClaim::Remove(ravelbase::Failure *pFailure)
{
    if (!IsTaken())
        return ravelbase::Fail(pFailure, "no message is claimed", ERROR_INVALID_PARAMETER);
    const bool bDeleted = DeleteFileW(Path().c_str()) != 0;
    if (!bDeleted)
        ravelbase::FailWithLastError(pFailure, "cannot delete the message");
    // The claim ends whether or not the delete went through; only the result tells the two apart.
    Drop();
    return bDeleted;
}

bool MessageClaim::MoveTo(const wchar_t *pszSubFolder, const std::string &outcome, ravelbase::Failure *pFailure)
{
    if (!IsTaken())
        return ravelbase::Fail(pFailure, "no message is claimed", ERROR_INVALID_PARAMETER);
    const std::wstring target = SubFolder(m_folder, pszSubFolder);
    const bool bMoved = MakeFolders(target, pFailure) &&
                        (MoveFileExW(Path().c_str(), InFolder(target, m_name).c_str(), MOVEFILE_WRITE_THROUGH) ||
                         ravelbase::FailWithLastError(pFailure, "cannot move the message to its new folder"));
    if (!bMoved) {
        // Passing null keeps the first failure in pFailure. Return also drops the claim, so the
        // object is free again after either result.
        Return(nullptr);
        return false;
    }
    // The message is where it belongs even if its outcome cannot be written.
    WriteOutcome(target, Stem(m_name), outcome, nullptr);
    // Comes last because the outcome's file name is made from m_name.
    Drop();
    return true;
}

void ReturnAbandonedClaims(const std::wstring &folder, std::vector<std::string> *pReturned)
{
    const std::wstring sending = SubFolder(folder, kSendingFolder);
    // Names are gathered first and the search closed, so that the moves below do not change a
    // folder still being listed.
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    {
        const ScopedFindHandle hFind(
            FindFirstFileW(InFolder(sending, std::wstring(L"*") + kMessageExtension).c_str(), &found));
        if (!hFind)
            return;
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                names.push_back(found.cFileName);
        } while (FindNextFileW(hFind.Get(), &found));
    }
    for (const std::wstring &name : names) {
        std::string id;
        if (!NameToId(Stem(name), &id) || !IsMessageId(id))
            continue;
        // A lock still held is a live claim: its process is sending it now.
        const ScopedHandle lock(TakeLock(sending, Stem(name), nullptr));
        if (!lock)
            continue;
        // Back to its arrival's day (its day's later folders may be full,
        // but a few returned messages do not make one grow without bound).
        const std::wstring home = HomeOfName(folder, name);
        // A folder that cannot be made leaves the message in "sending" for a later pass.
        if (!MakeFolders(home, nullptr))
            continue;
        // Done under the lock. If the message was settled between the listing and the lock, the
        // rename finds no file and its ID is not reported.
        if (MoveFileExW(InFolder(sending, name).c_str(), InFolder(home, name).c_str(), MOVEFILE_WRITE_THROUGH) &&
            pReturned)
            pReturned->push_back(id);
    }
}

} // namespace ravelproxy
