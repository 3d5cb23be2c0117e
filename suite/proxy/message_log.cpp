#include "message_log.h"

#include <cstdio>
#include <ctime>

#include "clean_text.h"
#include "message_store.h"

namespace ravelproxy {

bool MessageLog::Open(DWORD *pdwError)
{
    *pdwError = 0;
    if (m_path.empty())
        return true;
    const size_t nSlash = m_path.find_last_of(L"\\/");
    if (nSlash != std::wstring::npos && nSlash > 0 && !MakeFolders(m_path.substr(0, nSlash), pdwError))
        return false;
    // Others may read the log while the proxy writes it.
    m_file.Attach(CreateFileW(m_path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!m_file) {
        *pdwError = GetLastError();
        return false;
    }
    return true;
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
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    if (!m_file)
        return;
    const std::string record = line + "\r\n";
    DWORD cbWritten = 0;
    WriteFile(m_file.Get(), record.data(), static_cast<DWORD>(record.size()), &cbWritten, nullptr);
}

} // namespace ravelproxy
