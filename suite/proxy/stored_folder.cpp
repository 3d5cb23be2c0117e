#include "suite/proxy/stored_folder.h"

#include <algorithm>
#include <cwchar>

#include "suite/mail/mail_date.h"
#include "suite/proxy/stored_message.h"
#include "support/unique_resource.h"
#include "suite/base/text_conversion.h"

namespace ravelproxy {

namespace {

using ravelgate::ScopedFindHandle;
using ravelgate::ScopedHandle;

// The proxy's fields of a message with the most recipients it takes fit in this.
constexpr DWORD kHeadRead = 64 * 1024;

// 100-ns intervals between 1601 and 1970.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;

constexpr int64_t kSecondsPerDay = 24 * 60 * 60;

int64_t UnixTime(const FILETIME &time)
{
    ULARGE_INTEGER value;
    value.LowPart = time.dwLowDateTime;
    value.HighPart = time.dwHighDateTime;
    return (static_cast<int64_t>(value.QuadPart) - kUnixEpochAsFileTime) / 10000000LL;
}

bool EndsWith(const std::wstring &text, const wchar_t *pszEnd)
{
    const size_t cch = wcslen(pszEnd);
    return text.size() > cch && _wcsicmp(text.c_str() + text.size() - cch, pszEnd) == 0;
}

// The arrival the proxy wrote at the file's top; the file's time for one
// whose fields cannot be read.
int64_t Arrival(const std::wstring &path, const FILETIME &lastWrite)
{
    const ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) {
        std::string head(kHeadRead, '\0');
        DWORD cbRead = 0;
        if (ReadFile(file.Get(), &head[0], kHeadRead, &cbRead, nullptr)) {
            head.resize(cbRead);
            StoredMessage stored;
            int32_t tArrived = 0;
            if (ParseStoredHead(head, &stored) && ravelmail::ParseMailDate(stored.arrived, tArrived))
                return tArrived;
        }
    }
    return UnixTime(lastWrite);
}

std::string ReadOutcome(const std::wstring &path)
{
    const ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return std::string();
    char buffer[4096];
    DWORD cbRead = 0;
    if (!ReadFile(file.Get(), buffer, sizeof(buffer), &cbRead, nullptr))
        return std::string();
    std::string text(buffer, cbRead);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

bool IsDigits(const std::wstring &text, size_t nAt, size_t cch)
{
    if (nAt + cch > text.size())
        return false;
    for (size_t i = nAt; i < nAt + cch; ++i)
        if (text[i] < L'0' || text[i] > L'9')
            return false;
    return true;
}

unsigned Number(const std::wstring &text, size_t nAt, size_t cch)
{
    unsigned n = 0;
    for (size_t i = nAt; i < nAt + cch; ++i)
        n = n * 10 + static_cast<unsigned>(text[i] - L'0');
    return n;
}

bool IsDate(unsigned nYear, unsigned nMonth, unsigned nDay)
{
    return nYear >= 1970 && nMonth >= 1 && nMonth <= 12 && nDay >= 1 && nDay <= 31;
}

// The date a message's file name begins with, "20270102-...".
bool DateOfName(const std::wstring &name, WORD *pwYear, WORD *pwMonth, WORD *pwDay)
{
    if (!IsDigits(name, 0, 8) || name.size() < 9 || name[8] != L'-')
        return false;
    *pwYear = static_cast<WORD>(Number(name, 0, 4));
    *pwMonth = static_cast<WORD>(Number(name, 4, 2));
    *pwDay = static_cast<WORD>(Number(name, 6, 2));
    return IsDate(*pwYear, *pwMonth, *pwDay);
}

// A day folder's part: 1 for "2027-01-02", N for "2027-01-02-N".
unsigned PartOfDayFolder(const std::wstring &name)
{
    return name.size() > 11 ? Number(name, 11, name.size() - 11) : 1;
}

bool IsFile(const std::wstring &path)
{
    const DWORD dwAttributes = GetFileAttributesW(path.c_str());
    return dwAttributes != INVALID_FILE_ATTRIBUTES && !(dwAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFolder(const std::wstring &path)
{
    const DWORD dwAttributes = GetFileAttributesW(path.c_str());
    return dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

void ListOne(const std::wstring &folder, StoredState state, std::vector<StoredEntry> *pEntries)
{
    WIN32_FIND_DATAW found;
    const ScopedFindHandle hFind(
        FindFirstFileW(InFolder(folder, std::wstring(L"*") + kMessageExtension).c_str(), &found));
    if (!hFind)
        return;
    do {
        const std::wstring name = found.cFileName;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !EndsWith(name, kMessageExtension))
            continue;
        const std::wstring stem = name.substr(0, name.size() - wcslen(kMessageExtension));
        StoredEntry entry;
        if (!NameToId(stem, &entry.id) || !IsMessageId(entry.id))
            continue;
        entry.path = InFolder(folder, name);
        entry.state = state;
        entry.tArrived = Arrival(entry.path, found.ftLastWriteTime);
        if (state == StoredState::Refused || state == StoredState::Released)
            entry.outcome = ReadOutcome(InFolder(folder, stem + kOutcomeExtension));
        pEntries->push_back(std::move(entry));
    } while (FindNextFileW(hFind.Get(), &found));
}

} // namespace

const char *StoredStateName(StoredState state)
{
    switch (state) {
    case StoredState::Waiting:
        return "waiting";
    case StoredState::Sending:
        return "sending";
    case StoredState::Refused:
        return "refused";
    case StoredState::Released:
        return "released";
    }
    return "unknown";
}

bool IsMessageId(const std::string &id)
{
    if (id.empty() || id.size() > 200 || id.find("..") != std::string::npos || id.back() == '.' || id.back() == ' ')
        return false;
    for (const char c : id)
        if (static_cast<unsigned char>(c) < 0x20 || std::string("\\/:*?\"<>|").find(c) != std::string::npos)
            return false;
    // "NUL.eml", "COM1.x.eml": the system's devices, whatever follows the name.
    std::string device = id.substr(0, id.find('.'));
    while (!device.empty() && device.back() == ' ')
        device.pop_back();
    for (const char *pszDevice : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (_stricmp(device.c_str(), pszDevice) == 0)
            return false;
    if (device.size() == 4 && (_strnicmp(device.c_str(), "COM", 3) == 0 || _strnicmp(device.c_str(), "LPT", 3) == 0) &&
        device[3] >= '0' && device[3] <= '9')
        return false;
    return true;
}

std::wstring InFolder(const std::wstring &folder, const std::wstring &name)
{
    if (folder.empty() || folder.back() == L'\\' || folder.back() == L'/')
        return folder + name;
    return folder + L'\\' + name;
}

std::wstring SubFolder(const std::wstring &folder, const wchar_t *pszSub)
{
    return InFolder(folder, pszSub);
}

bool IdToName(const std::string &id, std::wstring *pName)
{
    pName->clear();
    return !id.empty() && ravelbase::WideFromCodePageExactly(id, ravelbase::kAnsiCodePage, pName);
}

bool NameToId(const std::wstring &name, std::string *pId)
{
    pId->clear();
    if (name.empty() || !ravelbase::AnsiFromWideExactly(name, pId))
        return false;
    std::wstring back;
    return IdToName(*pId, &back) && back == name;
}

std::wstring DayFolderName(WORD wYear, WORD wMonth, WORD wDay, unsigned nPart)
{
    wchar_t szName[32];
    if (nPart > 1)
        std::swprintf(szName, 32, L"%04u-%02u-%02u-%u", wYear, wMonth, wDay, nPart);
    else
        std::swprintf(szName, 32, L"%04u-%02u-%02u", wYear, wMonth, wDay);
    return szName;
}

bool IsDayFolderName(const std::wstring &name)
{
    if (name.size() < 10 || !IsDigits(name, 0, 4) || name[4] != L'-' || !IsDigits(name, 5, 2) || name[7] != L'-' ||
        !IsDigits(name, 8, 2) || !IsDate(Number(name, 0, 4), Number(name, 5, 2), Number(name, 8, 2)))
        return false;
    if (name.size() == 10)
        return true;
    // "-2" up to "-99999", as DayFolderName writes them: no leading zero.
    const size_t cchPart = name.size() - 11;
    return name[10] == L'-' && cchPart >= 1 && cchPart <= 5 && IsDigits(name, 11, cchPart) && name[11] != L'0' &&
           PartOfDayFolder(name) >= 2;
}

std::vector<std::wstring> WaitingFolders(const std::wstring &folder)
{
    std::vector<std::wstring> days;
    WIN32_FIND_DATAW found;
    {
        const ScopedFindHandle hFind(FindFirstFileW(InFolder(folder, L"*").c_str(), &found));
        if (hFind) {
            do {
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsDayFolderName(found.cFileName))
                    days.push_back(found.cFileName);
            } while (FindNextFileW(hFind.Get(), &found));
        }
    }
    std::sort(days.begin(), days.end(), [](const std::wstring &a, const std::wstring &b) {
        const int nDate = a.compare(0, 10, b, 0, 10);
        return nDate != 0 ? nDate < 0 : PartOfDayFolder(a) < PartOfDayFolder(b);
    });
    std::vector<std::wstring> folders = {folder};
    for (const std::wstring &day : days)
        folders.push_back(InFolder(folder, day));
    return folders;
}

bool FindWaitingFile(const std::wstring &folder, const std::wstring &name, std::wstring *pHome)
{
    WORD wYear = 0, wMonth = 0, wDay = 0;
    if (DateOfName(name, &wYear, &wMonth, &wDay)) {
        for (unsigned nPart = 1;; ++nPart) {
            const std::wstring day = InFolder(folder, DayFolderName(wYear, wMonth, wDay, nPart));
            if (!IsFolder(day))
                break;
            if (IsFile(InFolder(day, name))) {
                *pHome = day;
                return true;
            }
        }
    }
    // Kept by an earlier version, or moved by the user.
    for (const std::wstring &home : WaitingFolders(folder)) {
        if (IsFile(InFolder(home, name))) {
            *pHome = home;
            return true;
        }
    }
    return false;
}

std::wstring HomeOfName(const std::wstring &folder, const std::wstring &name)
{
    WORD wYear = 0, wMonth = 0, wDay = 0;
    if (!DateOfName(name, &wYear, &wMonth, &wDay))
        return folder;
    return InFolder(folder, DayFolderName(wYear, wMonth, wDay, 1));
}

std::vector<StoredEntry> ListStoredMessages(const std::wstring &folder)
{
    std::vector<StoredEntry> entries;
    for (const std::wstring &home : WaitingFolders(folder))
        ListOne(home, StoredState::Waiting, &entries);
    ListOne(SubFolder(folder, kSendingFolder), StoredState::Sending, &entries);
    ListOne(SubFolder(folder, kRefusedFolder), StoredState::Refused, &entries);
    ListOne(SubFolder(folder, kReleasedFolder), StoredState::Released, &entries);
    std::stable_sort(entries.begin(), entries.end(), [](const StoredEntry &a, const StoredEntry &b) {
        return a.tArrived != b.tArrived ? a.tArrived < b.tArrived : a.id < b.id;
    });
    return entries;
}

bool FindStoredMessage(const std::wstring &folder, const std::string &id, StoredEntry *pEntry)
{
    if (!IsMessageId(id))
        return false;
    for (const StoredEntry &entry : ListStoredMessages(folder)) {
        if (entry.id == id) {
            *pEntry = entry;
            return true;
        }
    }
    return false;
}

std::vector<StoredEntry> OlderThan(const std::vector<StoredEntry> &entries, int64_t tNow, unsigned long nDays)
{
    std::vector<StoredEntry> older;
    const int64_t tBefore = tNow - static_cast<int64_t>(nDays) * kSecondsPerDay;
    for (const StoredEntry &entry : entries)
        if (entry.state != StoredState::Sending && entry.tArrived < tBefore)
            older.push_back(entry);
    return older;
}

bool DeleteStoredMessage(const StoredEntry &entry, ravelbase::Failure *pFailure)
{
    if (entry.state == StoredState::Sending)
        return ravelbase::Fail(pFailure, entry.id + " is being sent now", ERROR_SHARING_VIOLATION);
    if (!DeleteFileW(entry.path.c_str()))
        return ravelbase::FailWithLastError(pFailure, entry.id + " could not be deleted");
    const std::wstring outcome =
        entry.path.substr(0, entry.path.size() - wcslen(kMessageExtension)) + kOutcomeExtension;
    DeleteFileW(outcome.c_str());
    return true;
}

bool WriteOutcome(const std::wstring &folder, const std::wstring &name, const std::string &text,
                  ravelbase::Failure *pFailure)
{
    ScopedHandle file(CreateFileW(InFolder(folder, name + kOutcomeExtension).c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return ravelbase::FailWithLastError(pFailure, "cannot create the outcome's file");
    const std::string line = text + "\r\n";
    DWORD cbWritten = 0;
    if (!WriteFile(file.Get(), line.data(), static_cast<DWORD>(line.size()), &cbWritten, nullptr) ||
        cbWritten != line.size())
        return ravelbase::FailWithLastError(pFailure, "cannot write the outcome's file");
    return true;
}

} // namespace ravelproxy
