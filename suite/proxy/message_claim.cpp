#include "suite/proxy/message_claim.h"

#include "suite/proxy/message_store.h"
#include "suite/proxy/stored_folder.h"

namespace ravelproxy {

namespace {

using ravelgate::ScopedFindHandle;
using ravelgate::ScopedHandle;

constexpr wchar_t kLockExtension[] = L".lock";

// The lock of one message, held until the handle closes; null with
// ERROR_BUSY while another process holds it.
HANDLE TakeLock(const std::wstring &sending, const std::wstring &stem, DWORD *pdwError)
{
    HANDLE hLock = CreateFileW(InFolder(sending, stem + kLockExtension).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                               nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (hLock == INVALID_HANDLE_VALUE) {
        const DWORD dwError = GetLastError();
        // Held open, or closing (its deletion pending) this moment.
        *pdwError = dwError == ERROR_SHARING_VIOLATION || dwError == ERROR_ACCESS_DENIED ? ERROR_BUSY : dwError;
        return nullptr;
    }
    return hLock;
}

std::wstring Stem(const std::wstring &name)
{
    return name.substr(0, name.size() - wcslen(kMessageExtension));
}

} // namespace

MessageClaim::~MessageClaim()
{
    DWORD dwIgnored = 0;
    if (IsTaken())
        Return(&dwIgnored);
}

void MessageClaim::Drop()
{
    m_lock.Reset();
    m_name.clear();
    m_home.clear();
    m_folder.clear();
}

bool MessageClaim::Take(const std::wstring &folder, const std::string &id, DWORD *pdwError)
{
    *pdwError = ERROR_SUCCESS;
    if (IsTaken()) {
        *pdwError = ERROR_INVALID_PARAMETER;
        return false;
    }
    std::wstring stem;
    if (!IsMessageId(id) || !IdToName(id, &stem)) {
        *pdwError = ERROR_INVALID_NAME;
        return false;
    }
    const std::wstring sending = SubFolder(folder, kSendingFolder);
    const std::wstring name = stem + kMessageExtension;
    std::wstring home;
    if (!FindWaitingFile(folder, name, &home)) {
        *pdwError = ERROR_FILE_NOT_FOUND;
        return false;
    }
    if (!MakeFolders(sending, pdwError))
        return false;
    ScopedHandle lock(TakeLock(sending, stem, pdwError));
    if (!lock)
        return false;
    // The rename is the claim: of two processes only one finds the file.
    if (!MoveFileExW(InFolder(home, name).c_str(), InFolder(sending, name).c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD dwError = GetLastError();
        *pdwError = dwError == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : dwError;
        return false;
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

bool MessageClaim::Return(DWORD *pdwError)
{
    if (!IsTaken()) {
        *pdwError = ERROR_INVALID_PARAMETER;
        return false;
    }
    const bool bMoved = MoveFileExW(Path().c_str(), InFolder(m_home, m_name).c_str(), MOVEFILE_WRITE_THROUGH) != 0;
    *pdwError = bMoved ? ERROR_SUCCESS : GetLastError();
    // Left in "sending" when it could not move: the next pass returns it.
    Drop();
    return bMoved;
}

bool MessageClaim::Remove(DWORD *pdwError)
{
    if (!IsTaken()) {
        *pdwError = ERROR_INVALID_PARAMETER;
        return false;
    }
    const bool bDeleted = DeleteFileW(Path().c_str()) != 0;
    *pdwError = bDeleted ? ERROR_SUCCESS : GetLastError();
    Drop();
    return bDeleted;
}

bool MessageClaim::MoveTo(const wchar_t *pszSubFolder, const std::string &outcome, DWORD *pdwError)
{
    if (!IsTaken()) {
        *pdwError = ERROR_INVALID_PARAMETER;
        return false;
    }
    *pdwError = ERROR_SUCCESS;
    const std::wstring target = SubFolder(m_folder, pszSubFolder);
    if (!MakeFolders(target, pdwError) ||
        !MoveFileExW(Path().c_str(), InFolder(target, m_name).c_str(), MOVEFILE_WRITE_THROUGH)) {
        if (*pdwError == ERROR_SUCCESS)
            *pdwError = GetLastError();
        DWORD dwIgnored = 0;
        Return(&dwIgnored);
        return false;
    }
    // The message is where it belongs even if its outcome cannot be written.
    WriteOutcome(target, Stem(m_name), outcome, pdwError);
    *pdwError = ERROR_SUCCESS;
    Drop();
    return true;
}

void ReturnAbandonedClaims(const std::wstring &folder, std::vector<std::string> *pReturned)
{
    const std::wstring sending = SubFolder(folder, kSendingFolder);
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
        DWORD dwError = 0;
        // A lock still held is a live claim: its process is sending it now.
        const ScopedHandle lock(TakeLock(sending, Stem(name), &dwError));
        if (!lock)
            continue;
        // Back to its arrival's day (its day's later folders may be full,
        // but a few returned messages do not make one grow without bound).
        const std::wstring home = HomeOfName(folder, name);
        if (!MakeFolders(home, &dwError))
            continue;
        if (MoveFileExW(InFolder(sending, name).c_str(), InFolder(home, name).c_str(), MOVEFILE_WRITE_THROUGH) &&
            pReturned)
            pReturned->push_back(id);
    }
}

} // namespace ravelproxy
