#include "suite/mail/mail_file.h"

#include "support/unique_resource.h"

#include <windows.h>

#include <cstdio>

namespace ravelmail {
namespace {

std::string DescribeError(DWORD dwError)
{
    char szText[256] = {};
    DWORD nLength = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, dwError, 0,
                                   szText, sizeof(szText), nullptr);
    while (nLength > 0 && (szText[nLength - 1] == '\r' || szText[nLength - 1] == '\n' || szText[nLength - 1] == ' ' ||
                           szText[nLength - 1] == '.'))
        szText[--nLength] = '\0';
    char szCode[32];
    std::snprintf(szCode, sizeof(szCode), "error %lu", static_cast<unsigned long>(dwError));
    return nLength > 0 ? std::string(szText) + " (" + szCode + ")" : std::string(szCode);
}

} // namespace

bool ReadMailFile(const char *pszPath, std::string &data, std::string &strError)
{
    data.clear();
    strError.clear();
    ravelgate::ScopedHandle file(
        CreateFileA(pszPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        strError = "cannot open: " + DescribeError(GetLastError());
        return false;
    }
    DWORD dwHigh = 0;
    const DWORD dwLow = GetFileSize(file.Get(), &dwHigh);
    if (dwLow == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
        strError = "cannot read its size: " + DescribeError(GetLastError());
        return false;
    }
    if (dwHigh != 0 || dwLow > kMaxMailFileBytes) {
        strError = "too large for an e-mail (over 64 MiB)";
        return false;
    }
    data.resize(dwLow);
    DWORD dwTotal = 0;
    while (dwTotal < dwLow) {
        DWORD dwRead = 0;
        if (!ReadFile(file.Get(), &data[dwTotal], dwLow - dwTotal, &dwRead, nullptr)) {
            strError = "cannot read: " + DescribeError(GetLastError());
            data.clear();
            return false;
        }
        if (dwRead == 0)
            break; // the file shrank while being read
        dwTotal += dwRead;
    }
    data.resize(dwTotal);
    return true;
}

} // namespace ravelmail
