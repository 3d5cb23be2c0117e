/*
 * Writes each message to a file of its own inside a folder for its arrival day, in two steps.
 * Prepare builds the proxy's header fields, checks the size bound, picks the day folder and writes
 * everything under a temporary name; Commit then renames that file and adds it to the running
 * counts. PendingMessage carries the names and size from one step to the other and deletes the
 * temporary file if Commit never succeeds. The mutex covers the counts and the choice of day
 * folder, not the writing of the file, so saves can write side by side.
 */
#include "suite/proxy/message_store.h"

#include <cstdio>

#include "suite/proxy/stored_folder.h"
#include "support/unique_resource.h"

namespace ravelproxy {

namespace {

using ravelgate::ScopedFindHandle;
using ravelgate::ScopedHandle;

// 100-ns intervals between 1601 and 1970.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;

SYSTEMTIME UtcTime(int64_t tUtc)
{
    ULARGE_INTEGER value;
    // A FILETIME counts 100-ns steps, so each second adds 10,000,000. For tUtc = 0 the sum is the
    // bare offset, which is midnight on 1 January 1970; for tUtc = 1 it is 116444736010000000.
    value.QuadPart = static_cast<ULONGLONG>(tUtc * 10000000LL + kUnixEpochAsFileTime);
    FILETIME file;
    file.dwLowDateTime = value.LowPart;
    file.dwHighDateTime = value.HighPart;
    SYSTEMTIME time = {};
    FileTimeToSystemTime(&file, &time);
    return time;
}

} // namespace

bool MakeFolders(const std::wstring &folder, ravelbase::Failure *pFailure)
{
    for (size_t nPos = 0; nPos != std::wstring::npos;) {
        // Each turn takes a longer prefix. For "C:\a\b" the parts are "C:" (skipped), "C:\a" and,
        // once no separator is left, the whole string, after which the loop ends. Starting at nPos
        // + 1 steps over a separator at index 0, so a leading one never gives an empty part.
        nPos = folder.find_first_of(L"\\/", nPos + 1);
        std::wstring part = folder.substr(0, nPos);
        if (part.empty() || part.back() == L':')
            continue; // a drive, or the root
        if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return ravelbase::FailWithLastError(pFailure, "cannot make a folder");
    }
    // CreateDirectoryW reports ERROR_ALREADY_EXISTS for a plain file of that name too, so the loop
    // alone does not prove that the result is a folder.
    DWORD dwAttributes = GetFileAttributesW(folder.c_str());
    if (dwAttributes == INVALID_FILE_ATTRIBUTES)
        return ravelbase::FailWithLastError(pFailure, "cannot read the folder's attributes");
    if (!(dwAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return ravelbase::Fail(pFailure, "the folder's name is a file's", ERROR_DIRECTORY);
    return true;
}

std::string MailDateUtc(int64_t tUtc)
{
    static const char *const Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    SYSTEMTIME time = UtcTime(tUtc);
    char szDate[64];
    // The names are built from tables, not by the C locale, as a mail date must be English. wMonth
    // runs from 1 to 12, so (1 + 11) % 12 = 0 picks "Jan" and (12 + 11) % 12 = 11 picks "Dec". The
    // modulo also keeps the index in range for the all-zero time that a failed conversion leaves.
    std::snprintf(szDate, sizeof(szDate), "%s, %u %s %04u %02u:%02u:%02u +0000", Days[time.wDayOfWeek % 7], time.wDay,
                  Months[(time.wMonth + 11) % 12], time.wYear, time.wHour, time.wMinute, time.wSecond);
    return szDate;
}

void PendingMessage::Abandon()
{
    // An empty m_temporary means that there is no file to remove. That makes a second call
    // harmless, and Commit relies on it after its rename.
    if (!m_temporary.empty())
        DeleteFileW(m_temporary.c_str());
    m_temporary.clear();
    m_final.clear();
    m_home.clear();
    m_cbSize = 0;
}

// Files of folder: how many, and what they take.
void CountFiles(const std::wstring &folder, unsigned *pnFiles, uint64_t *pcbFiles)
{
    WIN32_FIND_DATAW found;
    // The totals are added to, not set, so the caller starts them at zero and may sum several
    // folders. A folder that cannot be listed, such as one not made yet, leaves them as they were.
    const ScopedFindHandle hFind(FindFirstFileW(InFolder(folder, L"*").c_str(), &found));
    if (!hFind)
        return;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            // Subfolders are skipped, but every plain file counts, a temporary one included. The
            // size comes in two halves: high 1 and low 5 make 4294967296 + 5 bytes.
            ++*pnFiles;
            *pcbFiles += (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        }
    } while (FindNextFileW(hFind.Get(), &found));
}

uint64_t MessageStore::CountUsed() const
{
    uint64_t cbUsed = 0;
    unsigned nFiles = 0;
    for (const std::wstring &home : WaitingFolders(m_folder))
        CountFiles(home, &nFiles, &cbUsed);
    return cbUsed;
}

// Runs with m_lock held by Prepare, since it reads and moves the m_w* date, m_nPart and m_nInPart.
bool MessageStore::DayFolderFor(const SYSTEMTIME &time, std::wstring *pHome, ravelbase::Failure *pFailure)
{
    // m_nPart is 0 only before the first message. A date that differs in either direction starts
    // the search afresh, so an arrival from the day before is also filed under its own day.
    if (time.wYear != m_wYear || time.wMonth != m_wMonth || time.wDay != m_wDay || m_nPart == 0) {
        // A day not seen yet by this store: go on filling its last folder.
        m_wYear = time.wYear;
        m_wMonth = time.wMonth;
        m_wDay = time.wDay;
        m_nPart = 1;
        // Probes one part ahead until a name is missing: with parts 1, 2 and 3 on disk it finds 2
        // and 3, misses 4 and stays at 3. With no folder at all it stays at 1, which MakeFolders
        // makes below.
        while (GetFileAttributesW(InFolder(m_folder, DayFolderName(m_wYear, m_wMonth, m_wDay, m_nPart + 1)).c_str()) !=
               INVALID_FILE_ATTRIBUTES)
            ++m_nPart;
        m_nInPart = 0;
        uint64_t cbIgnored = 0;
        CountFiles(InFolder(m_folder, DayFolderName(m_wYear, m_wMonth, m_wDay, m_nPart)), &m_nInPart, &cbIgnored);
    }
    // A full part moves on to the next one, which is counted from disk because it may already hold
    // files. A part that does not exist counts as 0 and ends the loop.
    while (m_nInPart >= kDayFolderMessages) {
        ++m_nPart;
        m_nInPart = 0;
        uint64_t cbIgnored = 0;
        CountFiles(InFolder(m_folder, DayFolderName(m_wYear, m_wMonth, m_wDay, m_nPart)), &m_nInPart, &cbIgnored);
    }
    *pHome = InFolder(m_folder, DayFolderName(m_wYear, m_wMonth, m_wDay, m_nPart));
    ravelbase::Failure made;
    if (!MakeFolders(*pHome, &made))
        return ravelbase::Fail(pFailure, "cannot make the day folder", made.nCode);
    return true;
}

bool MessageStore::Prepare(const SmtpMessage &message, int64_t tArrived, const std::string &note,
                           const std::string &reportField, PendingMessage *pPending, ravelbase::Failure *pFailure)
{
    // A PendingMessage may be used again: what it still held from an earlier Prepare is deleted
    // first.
    pPending->Abandon();
    const SYSTEMTIME time = UtcTime(tArrived);

    // The addresses were checked by the session: no line break can be in them.
    std::string head = "X-Ravelgate-Envelope-From: <" + message.sender + ">\r\n";
    for (const std::string &recipient : message.recipients)
        head += "X-Ravelgate-Envelope-To: <" + recipient + ">\r\n";
    head += "X-Ravelgate-Arrived: " + MailDateUtc(tArrived) + "\r\n";
    std::string names = "X-Ravelgate-Envelope-From, X-Ravelgate-Envelope-To, X-Ravelgate-Arrived";
    // What is sent on later from the outbox is signed in with the user's
    // upstream credentials only when its client gave the proxy login.
    if (message.bAuthenticated) {
        head += "X-Ravelgate-Client-Login: yes\r\n";
        names += ", X-Ravelgate-Client-Login";
    }
    // A note with a line break is left out whole, since the break would end the field and turn the
    // rest into header text of its own.
    if (!note.empty() && note.find_first_of("\r\n") == std::string::npos) {
        head += "X-Ravelgate-Note: " + note + "\r\n";
        names += ", X-Ravelgate-Note";
    }
    if (!reportField.empty()) {
        // Appended as it stands, so it must bring its own line end; otherwise the next field would
        // run into it.
        head += reportField;
        names += ", X-Ravelgate-Report";
    }
    // Fields of these names from the client were dropped as its data came.
    head += "X-Ravelgate-Proxy-Fields: " + names + "\r\n";

    const uint64_t cbMessage = head.size() + message.Size();
    std::wstring home;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // The folder is walked once, then only when the running count says
        // it is full: the user may have deleted messages behind our back.
        if (m_cbLimit) {
            // With a bound of 1000, a count of 900 and a message of 200, the sum of 1100 forces a
            // fresh count. If that finds only 600 in use, the message fits at 800. A sum equal to
            // the bound is still accepted.
            if (!m_bCounted || m_cbUsed + cbMessage > m_cbLimit) {
                m_cbUsed = CountUsed();
                m_bCounted = true;
            }
            if (m_cbUsed + cbMessage > m_cbLimit)
                return ravelbase::Fail(pFailure, "the folder holds as much as it may", kStoreFull);
        }
        if (!DayFolderFor(time, &home, pFailure))
            return false;
    }

    // A name nobody else can have: the arrival, and a counter of this process.
    static volatile LONG nCounter = 0;
    wchar_t szName[96];
    std::swprintf(szName, 96, L"%04u%02u%02u-%02u%02u%02u-%lu-%ld", time.wYear, time.wMonth, time.wDay, time.wHour,
                  time.wMinute, time.wSecond, GetCurrentProcessId(), InterlockedIncrement(&nCounter));
    // The temporary file lies in the same day folder as the final name, so Commit's rename never
    // has to cross volumes.
    const std::wstring temporary = InFolder(home, std::wstring(L"~") + szName + L".partial");

    ScopedHandle file(
        CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return ravelbase::FailWithLastError(pFailure, "cannot create the message's file");
    // An empty chunk succeeds without a call, and a write that takes fewer bytes than asked counts
    // as a failure.
    auto write = [&file](const char *p, size_t cb) {
        DWORD cbWritten = 0;
        return cb == 0 || (WriteFile(file.Get(), p, static_cast<DWORD>(cb), &cbWritten, nullptr) && cbWritten == cb);
    };
    bool bWritten = write(head.data(), head.size());
    if (bWritten && message.spool)
        bWritten = message.spool->ForEachChunk(write);
    // Flushed before the client is answered: a 250 or 554 says the message
    // is kept, and a power cut after the answer must not take it. A
    // constant cost (the same in any folder), so it stays.
    if (!bWritten || !FlushFileBuffers(file.Get())) {
        // Read before the cleanup calls, which may change it. A short write can leave no error
        // code, so a general write fault stands in for zero.
        const DWORD dwError = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
        // The file was opened without sharing, so it cannot be deleted until this handle is
        // closed.
        file.Reset();
        DeleteFileW(temporary.c_str());
        return ravelbase::Fail(pFailure, "cannot write the message's file", dwError);
    }
    // Filled in only once the file is complete, so after any failure pPending stays empty and
    // IsPending() is false.
    pPending->m_temporary = temporary;
    pPending->m_final = InFolder(home, std::wstring(szName) + kMessageExtension);
    pPending->m_cbSize = cbMessage;
    pPending->m_home = home;
    return true;
}

// The rename passes no replace flag, so it fails if the final name exists, and write-through makes
// it return only when the move is on disk. A failed rename deletes the temporary file, so the
// message must be prepared again.
bool MessageStore::Commit(PendingMessage *pPending, std::wstring *pPath, ravelbase::Failure *pFailure)
{
    if (!pPending->IsPending())
        return ravelbase::Fail(pFailure, "no message was prepared", ERROR_INVALID_PARAMETER);
    // Never over a message already there.
    if (!MoveFileExW(pPending->m_temporary.c_str(), pPending->m_final.c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD dwError = GetLastError();
        pPending->Abandon();
        return ravelbase::Fail(pFailure, "cannot give the message its name", dwError);
    }
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_cbUsed += pPending->m_cbSize;
        // Another session may have moved the store to a new day or part since Prepare. Only a file
        // in the folder now being filled may raise m_nInPart.
        if (pPending->m_home == InFolder(m_folder, DayFolderName(m_wYear, m_wMonth, m_wDay, m_nPart)))
            ++m_nInPart;
    }
    if (pPath)
        *pPath = pPending->m_final;
    // The file has its final name now. Clearing the temporary name first lets Abandon reset the
    // other fields without trying to delete anything.
    pPending->m_temporary.clear();
    pPending->Abandon();
    return true;
}

bool MessageStore::Save(const SmtpMessage &message, int64_t tArrived, const std::string &note, std::wstring *pPath,
                        ravelbase::Failure *pFailure, const std::string &reportField)
{
    // If either step fails, this local's destructor removes whatever is left of the temporary
    // file.
    PendingMessage pending;
    return Prepare(message, tArrived, note, reportField, &pending, pFailure) && Commit(&pending, pPath, pFailure);
}

} // namespace ravelproxy
