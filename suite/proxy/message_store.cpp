/*
 * Keeps a mail message as a file: the envelope in front as header fields, then the message data
 * unchanged. Save makes the folder, builds the head, writes both parts under a temporary name,
 * flushes and closes the file, and renames it last. That order must stay, because the final name
 * stands for a complete message. MessageLog uses MakeFolders too.
 */
#include "message_store.h"

#include <cstdio>

#include "support/unique_resource.h"

namespace ravelproxy {

namespace {

using ravelgate::ScopedHandle;

// 100-ns intervals between 1601 and 1970.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;

SYSTEMTIME UtcTime(int64_t tUtc)
{
    ULARGE_INTEGER value;
    // A time of 0 gives the constant itself, the start of 1970; each second adds 10,000,000
    // intervals.
    value.QuadPart = static_cast<ULONGLONG>(tUtc * 10000000LL + kUnixEpochAsFileTime);
    FILETIME file;
    file.dwLowDateTime = value.LowPart;
    file.dwHighDateTime = value.HighPart;
    SYSTEMTIME time = {};
    FileTimeToSystemTime(&file, &time);
    return time;
}

} // namespace

bool MakeFolders(const std::wstring &folder, DWORD *pdwError)
{
    for (size_t nPos = 0; nPos != std::wstring::npos;) {
        // Goes from parent to child: "C:\A\B" gives "C:", which is skipped, then "C:\A" and
        // "C:\A\B". Searching from nPos + 1 passes over a leading slash.
        nPos = folder.find_first_of(L"\\/", nPos + 1);
        std::wstring part = folder.substr(0, nPos);
        if (part.empty() || part.back() == L':')
            continue; // a drive, or the root
        if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            *pdwError = GetLastError();
            return false;
        }
    }
    // A plain file of the same name also gives ERROR_ALREADY_EXISTS above, so the path is checked
    // to be a folder.
    DWORD dwAttributes = GetFileAttributesW(folder.c_str());
    if (dwAttributes == INVALID_FILE_ATTRIBUTES || !(dwAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *pdwError = dwAttributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY;
        return false;
    }
    return true;
}

std::string MailDateUtc(int64_t tUtc)
{
    static const char *const Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    SYSTEMTIME time = UtcTime(tUtc);
    char szDate[64];
    // The day is not padded: 0 gives "Thu, 1 Jan 1970 00:00:00 +0000". wMonth counts from 1, so
    // December has index (12 + 11) % 12 = 11.
    std::snprintf(szDate, sizeof(szDate), "%s, %u %s %04u %02u:%02u:%02u +0000", Days[time.wDayOfWeek % 7], time.wDay,
                  Months[(time.wMonth + 11) % 12], time.wYear, time.wHour, time.wMinute, time.wSecond);
    return szDate;
}

bool MessageStore::Save(const SmtpMessage &message, int64_t tArrived, const std::string &note, std::wstring *pPath,
                        DWORD *pdwError)
{
    DWORD dwIgnored = 0;
    if (!pdwError)
        pdwError = &dwIgnored;
    *pdwError = ERROR_SUCCESS;
    if (!MakeFolders(m_folder, pdwError))
        return false;

    // The addresses were checked by the session: no line break can be in them.
    std::string head = "X-Ravelgate-Envelope-From: <" + message.sender + ">\r\n";
    for (const std::string &recipient : message.recipients)
        head += "X-Ravelgate-Envelope-To: <" + recipient + ">\r\n";
    head += "X-Ravelgate-Arrived: " + MailDateUtc(tArrived) + "\r\n";
    // A line break in the note would start a header line of its own, so such a note is left out
    // and the message is still saved.
    if (!note.empty() && note.find_first_of("\r\n") == std::string::npos)
        head += "X-Ravelgate-Note: " + note + "\r\n";

    // A name nobody else can have: the arrival, and a counter of this process.
    static volatile LONG nCounter = 0;
    SYSTEMTIME time = UtcTime(tArrived);
    wchar_t szName[96];
    std::swprintf(szName, 96, L"%04u%02u%02u-%02u%02u%02u-%lu-%ld", time.wYear, time.wMonth, time.wDay, time.wHour,
                  time.wMinute, time.wSecond, GetCurrentProcessId(), InterlockedIncrement(&nCounter));
    std::wstring folder = m_folder;
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/')
        folder += L'\\';
    // In the same folder as the final name, so that the rename stays on one volume.
    const std::wstring temporary = folder + L"~" + szName + L".partial";
    const std::wstring final = folder + szName + L".eml";

    {
        // Opened without sharing, and closed at the end of this block because the rename would
        // fail on the open file.
        ScopedHandle file(
            CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            *pdwError = GetLastError();
            return false;
        }
        bool bWritten = true;
        const std::string *const apParts[] = {&head, &message.data};
        for (const std::string *pPart : apParts) {
            DWORD cbWritten = 0;
            if (!pPart->empty() &&
                (!WriteFile(file.Get(), pPart->data(), static_cast<DWORD>(pPart->size()), &cbWritten, nullptr) ||
                 cbWritten != pPart->size()))
                bWritten = false;
        }
        // A short write may leave no error code; ERROR_WRITE_FAULT then stands in for it.
        if (!bWritten || !FlushFileBuffers(file.Get())) {
            *pdwError = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
            // DeleteFileW would fail while the unshared handle is open.
            file.Reset();
            DeleteFileW(temporary.c_str());
            return false;
        }
    }
    // Never over a message already there.
    if (!MoveFileExW(temporary.c_str(), final.c_str(), MOVEFILE_WRITE_THROUGH)) {
        *pdwError = GetLastError();
        DeleteFileW(temporary.c_str());
        return false;
    }
    if (pPath)
        *pPath = final;
    return true;
}

} // namespace ravelproxy
