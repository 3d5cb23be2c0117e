#include "suite/mail/mail_file.h"

#include "support/unique_resource.h"
#include "suite/base/failure.h"

#include <windows.h>

#include <string>

namespace ravelmail {
namespace {

std::string DescribeError(DWORD dwError)
{
    std::string message = ravelbase::SystemMessage(dwError);
    while (!message.empty() && (message.back() == '.' || message.back() == ' '))
        message.pop_back();
    const std::string code = "error " + std::to_string(dwError);
    return message.empty() ? code : message + " (" + code + ")";
}

// The reason, with the system's code, for the call that just failed.
bool FailForLastError(ravelbase::Failure *pFailure, const char *pszWhat)
{
    const DWORD dwError = GetLastError();
    return ravelbase::Fail(pFailure, pszWhat + DescribeError(dwError), dwError);
}

} // namespace

bool ReadMailFile(const char *pszPath, std::string &data, ravelbase::Failure *pFailure)
{
    data.clear();
    ravelgate::ScopedHandle file(
        CreateFileA(pszPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return FailForLastError(pFailure, "cannot open: ");
    DWORD dwHigh = 0;
    const DWORD dwLow = GetFileSize(file.Get(), &dwHigh);
    if (dwLow == INVALID_FILE_SIZE && GetLastError() != NO_ERROR)
        return FailForLastError(pFailure, "cannot read its size: ");
    if (dwHigh != 0 || dwLow > kMaxMailFileBytes)
        return ravelbase::Fail(pFailure, "too large for an e-mail (over 64 MiB)");
    data.resize(dwLow);
    DWORD dwTotal = 0;
    while (dwTotal < dwLow) {
        DWORD dwRead = 0;
        if (!ReadFile(file.Get(), &data[dwTotal], dwLow - dwTotal, &dwRead, nullptr)) {
            data.clear();
            return FailForLastError(pFailure, "cannot read: ");
        }
        if (dwRead == 0)
            break; // the file shrank while being read
        dwTotal += dwRead;
    }
    data.resize(dwTotal);
    return true;
}

} // namespace ravelmail
