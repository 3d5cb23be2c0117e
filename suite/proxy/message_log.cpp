#include "suite/proxy/message_log.h"

#include <cstdio>
#include <ctime>

#include "suite/proxy/clean_text.h"
#include "suite/proxy/message_store.h"

namespace ravelproxy {

namespace {

std::wstring Numbered(const std::wstring &path, int n)
{
    return n == 0 ? path : path + L"." + std::to_wstring(n);
}

} // namespace

bool MessageLog::Open(ravelbase::Failure *pFailure)
{
    if (m_path.empty())
        return true;
    const size_t nSlash = m_path.find_last_of(L"\\/");
    if (nSlash != std::wstring::npos && nSlash > 0 && !MakeFolders(m_path.substr(0, nSlash), pFailure))
        return false;
    std::lock_guard<std::mutex> held(m_lock);
    return OpenFile(pFailure);
}

bool MessageLog::OpenFile(ravelbase::Failure *pFailure)
{
    // Others may read the log while the proxy writes it; it may be renamed
    // while open, so that a rotation that fails half-way still has the file.
    ravelgate::ScopedHandle file;
    if (m_bShareDelete) {
        file.Attach(CreateFileW(m_path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        m_bShareDelete = file || GetLastError() != ERROR_INVALID_PARAMETER;
    }
    if (!m_bShareDelete)
        file.Attach(CreateFileW(m_path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return ravelbase::FailWithLastError(pFailure, "cannot open the log file");
    DWORD dwHigh = 0;
    const DWORD dwLow = GetFileSize(file.Get(), &dwHigh);
    m_cbFile = dwLow == INVALID_FILE_SIZE && GetLastError() != NO_ERROR ? 0 : (uint64_t(dwHigh) << 32) | dwLow;
    m_file = std::move(file);
    return true;
}

// Renames from the oldest on, and stops at the first name that cannot be
// moved: then the current file stays and takes the line.
void MessageLog::Rotate()
{
    for (int n = m_nKept; n > 1; --n)
        if (!MoveFileExW(Numbered(m_path, n - 1).c_str(), Numbered(m_path, n).c_str(), MOVEFILE_REPLACE_EXISTING) &&
            GetLastError() != ERROR_FILE_NOT_FOUND)
            return;
    if (!m_bShareDelete)
        m_file.Reset();
    const bool bMoved = MoveFileExW(m_path.c_str(), Numbered(m_path, 1).c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
    if (!bMoved && m_file)
        return;
    // The old handle, if still open, now writes to NAME.1: kept until a new
    // file is there.
    ravelgate::ScopedHandle old(m_file.Detach());
    if (!OpenFile(nullptr))
        m_file = std::move(old);
}

void MessageLog::Notice(const std::string &text)
{
    char szTime[32];
    std::time_t now = std::time(nullptr);
    std::strftime(szTime, sizeof(szTime), "%Y-%m-%d %H:%M:%S", std::gmtime(&now));
    Write(std::string(szTime) + " UTC " + text);
}

void MessageLog::Write(const std::string &text)
{
    const std::string line = WithoutControls(text);
    std::lock_guard<std::mutex> held(m_lock);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    if (m_path.empty())
        return;
    const std::string record = line + "\r\n";
    if (m_cbLimit && m_cbFile > 0 && m_cbFile + record.size() > m_cbLimit)
        Rotate();
    if (!m_file)
        return;
    DWORD cbWritten = 0;
    if (WriteFile(m_file.Get(), record.data(), static_cast<DWORD>(record.size()), &cbWritten, nullptr))
        m_cbFile += cbWritten;
}

} // namespace ravelproxy
