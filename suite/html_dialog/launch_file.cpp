#include "suite/html_dialog/launch_file.h"

#include <shellapi.h>

#include <vector>

#include "suite/html_dialog/access_token.h"
#include "support/unique_resource.h"

namespace raveldialog {

namespace {

using ravelgate::ScopedHandle;
using ravelgate::ScopedRegistryKey;

// What the file may be used for by the user, and by nobody else.
constexpr DWORD kUserFileRights = FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE;

// A security descriptor whose access list names the process's user alone,
// not inherited from the folder.
class UserOnlySecurity
{
public:
    bool Build()
    {
        ScopedHandle token;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive()))
            return false;
        DWORD cbUser = 0;
        GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &cbUser);
        if (cbUser == 0)
            return false;
        m_user.resize(cbUser);
        if (!GetTokenInformation(token.Get(), TokenUser, m_user.data(), cbUser, &cbUser))
            return false;
        PSID pSid = reinterpret_cast<TOKEN_USER *>(m_user.data())->User.Sid;
        DWORD cbAcl = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(pSid);
        m_acl.resize(cbAcl);
        PACL pAcl = reinterpret_cast<PACL>(m_acl.data());
        if (!InitializeAcl(pAcl, cbAcl, ACL_REVISION) ||
            !AddAccessAllowedAce(pAcl, ACL_REVISION, kUserFileRights, pSid) ||
            !InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&m_descriptor, TRUE, pAcl, FALSE) ||
            !SetSecurityDescriptorControl(&m_descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
            return false;
        m_attributes.nLength = sizeof(m_attributes);
        m_attributes.lpSecurityDescriptor = &m_descriptor;
        m_attributes.bInheritHandle = FALSE;
        return true;
    }
    SECURITY_ATTRIBUTES *Attributes() { return &m_attributes; }

private:
    std::vector<BYTE> m_user;
    std::vector<BYTE> m_acl;
    SECURITY_DESCRIPTOR m_descriptor = {};
    SECURITY_ATTRIBUTES m_attributes = {};
};

// The redirect page: no script needed, but a script is quicker where it
// runs. The address is ASCII (a port and hexadecimal) and goes in as it is.
std::string RedirectPage(const std::string &url)
{
    return "<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\">\r\n"
           "<meta name=\"referrer\" content=\"no-referrer\">\r\n"
           "<meta http-equiv=\"refresh\" content=\"0; url=" +
           url +
           "\">\r\n<title>Ravelgate</title></head>\r\n"
           "<body><p>Opening the Ravelgate alert...</p>\r\n"
           "<script>window.location.replace(\"" +
           url + "\");</script></body></html>\r\n";
}

bool IsPlainUrl(const std::string &url)
{
    for (char c : url)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == ':' || c == '/' || c == '.'))
            return false;
    return url.compare(0, 17, "http://127.0.0.1:") == 0;
}

// The command the system runs for http addresses, with the path in place
// of its "%1" (or after it when it names none).
bool RunHttpHandler(const std::wstring &path)
{
    ScopedRegistryKey key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"http\\shell\\open\\command", 0, KEY_QUERY_VALUE, key.Receive()) !=
        ERROR_SUCCESS)
        return false;
    wchar_t szCommand[2048] = {};
    DWORD cbCommand = sizeof(szCommand) - sizeof(wchar_t);
    DWORD dwType = 0;
    if (RegQueryValueExW(key.Get(), nullptr, nullptr, &dwType, reinterpret_cast<BYTE *>(szCommand), &cbCommand) !=
            ERROR_SUCCESS ||
        (dwType != REG_SZ && dwType != REG_EXPAND_SZ))
        return false;
    std::wstring command = szCommand;
    if (dwType == REG_EXPAND_SZ) {
        wchar_t szExpanded[4096] = {};
        DWORD cch = ExpandEnvironmentStringsW(szCommand, szExpanded, 4096);
        if (cch == 0 || cch > 4096)
            return false;
        command = szExpanded;
    }
    // The path is ours (the temporary folder and a hexadecimal name), and
    // no Windows path holds a quote, so quoting cannot be broken out of.
    size_t nArg = command.find(L"%1");
    if (nArg == std::wstring::npos) {
        command += L" \"" + path + L"\"";
    } else {
        bool bQuoted = nArg > 0 && command[nArg - 1] == L'"';
        command.replace(nArg, 2, bQuoted ? path : L"\"" + path + L"\"");
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    std::vector<wchar_t> line(command.begin(), command.end());
    line.push_back(L'\0');
    const BOOL bStarted =
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    // The browser runs on by itself: its handles are not needed.
    const ravelgate::ScopedHandle thread(process.hThread);
    const ravelgate::ScopedHandle child(process.hProcess);
    return bStarted != FALSE;
}

} // namespace

HRESULT LaunchFile::Write(const std::string &url)
{
    Delete();
    if (!IsPlainUrl(url))
        return E_INVALIDARG;
    wchar_t szFolder[MAX_PATH + 1] = {};
    DWORD cchFolder = GetTempPathW(MAX_PATH + 1, szFolder);
    if (cchFolder == 0 || cchFolder > MAX_PATH)
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    std::string name;
    if (!MakeAccessToken(&name))
        return HRESULT_FROM_WIN32(NTE_FAIL);
    std::wstring path = std::wstring(szFolder) + L"RavelgateAlert-" + std::wstring(name.begin(), name.end()) + L".html";

    UserOnlySecurity security;
    if (!security.Build())
        return HRESULT_FROM_WIN32(GetLastError() ? GetLastError() : ERROR_ACCESS_DENIED);
    // A new file only: never one somebody placed under that name before.
    ScopedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, security.Attributes(), CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY, nullptr));
    if (!file)
        return HRESULT_FROM_WIN32(GetLastError());
    m_path = path;
    const std::string page = RedirectPage(url);
    DWORD cbWritten = 0;
    if (!WriteFile(file.Get(), page.data(), static_cast<DWORD>(page.size()), &cbWritten, nullptr) ||
        cbWritten != page.size()) {
        HRESULT hr = HRESULT_FROM_WIN32(GetLastError() ? GetLastError() : ERROR_WRITE_FAULT);
        file.Reset();
        Delete();
        return hr;
    }
    return S_OK;
}

void LaunchFile::Delete()
{
    if (m_path.empty())
        return;
    DeleteFileW(m_path.c_str());
    m_path.clear();
}

bool OpenInBrowser(HWND hOwner, const std::wstring &path)
{
    if (path.empty())
        return false;
    HINSTANCE hResult = ShellExecuteW(hOwner, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    INT_PTR nResult = reinterpret_cast<INT_PTR>(hResult);
    if (nResult > 32)
        return true;
    return nResult == SE_ERR_NOASSOC && RunHttpHandler(path);
}

} // namespace raveldialog
