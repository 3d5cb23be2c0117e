#include "suite_dialog/dialog_test_support.h"

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <tlhelp32.h>

#include "common/child_process.h"
#include "common/class_registry.h"
#include "support/scoped_socket.h"
#include "support/unique_resource.h"

namespace dialogtest {

std::string SystemProgram(const char *pszName)
{
    char szFolder[MAX_PATH] = {};
    GetSystemDirectoryA(szFolder, MAX_PATH);
    return std::string(szFolder) + "\\" + pszName;
}

int RunRegsvr32(bool bRegister, const std::string &library)
{
    // The quotes keep a path with spaces as one argument; /s stops regsvr32 from showing a message
    // box that would wait for a click.
    std::string args = std::string(bRegister ? "/s" : "/u /s") + " \"" + library + "\"";
    return RunChild(SystemProgram("regsvr32.exe"), args, nullptr, 60000);
}

void PumpFor(DWORD dwMs)
{
    // The condition never holds, so PumpUntil uses up the whole time and its false is of no
    // interest.
    PumpUntil([] { return false; }, dwMs);
}

bool PumpUntil(const std::function<bool()> &condition, DWORD dwTimeoutMs)
{
    DWORD tStart = GetTickCount();
    for (;;) {
        MSG msg;
        // The queue is emptied before the condition is asked, so the condition sees the effect of
        // messages already waiting. It is asked at least once, even with a time-out of 0.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (condition())
            return true;
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // gives 0x20, 32 ms.
        DWORD tSpent = GetTickCount() - tStart;
        if (tSpent >= dwTimeoutMs)
            return false;
        DWORD dwLeft = dwTimeoutMs - tSpent;
        // A new message ends the wait early. The cap of 20 ms is for conditions that change
        // without one, such as a file appearing; with 7 ms left the wait is 7.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, dwLeft < 20 ? dwLeft : 20, QS_ALLINPUT);
    }
}

std::string DriverFolder()
{
    char szDir[MAX_PATH] = {};
    DWORD cch = GetEnvironmentVariableA("RAVELGATE_DIALOG_DIR", szDir, MAX_PATH);
    // The call returns 0 for an unset variable and the needed size, not a length, when the buffer
    // is too small. Only an absolute Unix path is taken.
    if (cch == 0 || cch >= MAX_PATH || szDir[0] != '/')
        return std::string();
    // The Unix folder through the drive that maps the Unix root.
    std::string folder = std::string("Z:") + szDir;
    for (char &c : folder)
        if (c == '/')
            c = '\\';
    // Callers append a file name directly, so the result must end in a backslash: /tmp/d becomes
    // Z:\tmp\d\.
    if (folder.back() != '\\')
        folder += '\\';
    return folder;
}

std::string BrowserSetupProblem()
{
    char szBrowser[MAX_PATH] = {};
    DWORD cch = GetEnvironmentVariableA("BROWSER", szBrowser, MAX_PATH);
    if (cch == 0 || cch >= MAX_PATH || std::string(szBrowser).find("open-url") == std::string::npos)
        return "BROWSER is not the dialog tests' driver: run these tests through ctest";
    if (DriverFolder().empty())
        return "RAVELGATE_DIALOG_DIR is not set: run these tests through ctest";
    // This fails when the folder is already there, which is just as good, so the result is not
    // looked at.
    CreateDirectoryA(DriverFolder().c_str(), nullptr);
    return std::string();
}

bool WritePlan(const std::map<std::string, std::string> &plan)
{
    const std::string folder = DriverFolder();
    if (folder.empty())
        return false;
    CreateDirectoryA(folder.c_str(), nullptr);
    // These go before the new plan is written: an old report.txt or held.txt would end the next
    // wait at once, and an old go.txt would release a hold nobody had looked at.
    DeleteFileA((folder + "report.txt").c_str());
    DeleteFileA((folder + "held.txt").c_str());
    DeleteFileA((folder + "go.txt").c_str());
    std::ofstream out(folder + "plan.txt", std::ios::binary | std::ios::trunc);
    // Nothing is escaped, so a value must not contain a line break.
    for (const auto &entry : plan)
        out << entry.first << '=' << entry.second << '\n';
    return static_cast<bool>(out);
}

namespace {

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Takes lower-case digits only; a capital gives -1, and ParseReport then refuses the text.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Each line is a key, a tab and the value's bytes in hex, so a value may itself hold tabs or line
// breaks: "title", tab, "4f6b" gives title = "Ok". The map is built aside and handed over only
// when every line was good; for a repeated key the last value stays.
bool ParseReport(const std::string &text, DriverReport *pReport)
{
    DriverReport report;
    for (const std::string &line : Lines(text)) {
        size_t nTab = line.find('\t');
        if (nTab == std::string::npos)
            return false;
        std::string hex = line.substr(nTab + 1);
        // An odd count is refused here, which also keeps hex[i + 1] below inside the string.
        if (hex.size() % 2)
            return false;
        std::string value;
        for (size_t i = 0; i < hex.size(); i += 2) {
            int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
            if (hi < 0 || lo < 0)
                return false;
            value.push_back(static_cast<char>(hi * 16 + lo));
        }
        report[line.substr(0, nTab)] = value;
    }
    *pReport = report;
    return true;
}

} // namespace

bool WaitForReport(DWORD dwTimeoutMs, bool bPump, DriverReport *pReport)
{
    const std::string path = DriverFolder() + "report.txt";
    auto present = [&] { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; };
    bool bPresent = false;
    // Pumping is needed when the dialog lives on the calling thread; the other branch only sleeps
    // and serves no messages.
    if (bPump) {
        bPresent = PumpUntil(present, dwTimeoutMs);
    } else {
        DWORD tStart = GetTickCount();
        // The file is looked for before the clock, so a time-out of 0 still gives one look.
        while (!(bPresent = present()) && GetTickCount() - tStart < dwTimeoutMs)
            Sleep(50);
    }
    return bPresent && ParseReport(ReadFileText(path), pReport);
}

std::string DriverLog()
{
    return ReadFileText(DriverFolder() + "driver.log");
}

// Sleeps without serving messages, so a dialog that depends on the calling thread would stand
// still meanwhile. *pHeld is written only on success.
bool WaitForHold(DWORD dwTimeoutMs, std::string *pHeld)
{
    const std::string path = DriverFolder() + "held.txt";
    DWORD tStart = GetTickCount();
    while (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (GetTickCount() - tStart >= dwTimeoutMs)
            return false;
        Sleep(50);
    }
    *pHeld = ReadFileText(path);
    return true;
}

void ReleaseHold()
{
    // The unnamed stream is closed at the end of this statement, so the file is written out by the
    // time the function returns.
    std::ofstream(DriverFolder() + "go.txt") << "go\n";
}

namespace {

// The 32-bit layouts of the two structures on the way to a command line.
struct ProcessBasics
{
    LONG_PTR nExitStatus;
    // An address in the other process: it can be followed with ReadProcessMemory only, never
    // dereferenced here.
    ULONG_PTR pPeb;
    ULONG_PTR nAffinity;
    LONG_PTR nPriority;
    ULONG_PTR nProcessId;
    ULONG_PTR nParentId;
};
constexpr size_t PebParametersOffset = 0x10;
constexpr size_t ParametersCommandLineOffset = 0x40;
struct CountedText
{
    // Counts bytes, not characters, and leaves out any terminator.
    USHORT cbLength;
    USHORT cbMaximum;
    ULONG_PTR pBuffer;
};
using PFN_NtQueryInformationProcess = LONG(WINAPI *)(HANDLE, ULONG, void *, ULONG, ULONG *);

// Follows three links in the other process: its environment block, the parameters that block
// points to, and the text buffer they describe. Any failed step, for instance because the process
// has ended, gives false and leaves *pLine alone.
bool CommandLineOf(HANDLE hProcess, PFN_NtQueryInformationProcess pfnQuery, std::wstring *pLine)
{
    ProcessBasics basics = {};
    ULONG cb = 0;
    if (pfnQuery(hProcess, 0 /* ProcessBasicInformation */, &basics, sizeof(basics), &cb) != 0 || !basics.pPeb)
        return false;
    ULONG_PTR pParameters = 0;
    CountedText line = {};
    SIZE_T cbRead = 0;
    if (!ReadProcessMemory(hProcess, reinterpret_cast<void *>(basics.pPeb + PebParametersOffset), &pParameters,
                           sizeof(pParameters), &cbRead) ||
        !pParameters ||
        !ReadProcessMemory(hProcess, reinterpret_cast<void *>(pParameters + ParametersCommandLineOffset), &line,
                           sizeof(line), &cbRead))
        return false;
    // A length of 22 bytes makes 11 characters. An empty line skips the read, as there is nothing
    // to fetch.
    std::wstring text(line.cbLength / sizeof(wchar_t), L'\0');
    if (!text.empty() &&
        !ReadProcessMemory(hProcess, reinterpret_cast<void *>(line.pBuffer), &text[0], line.cbLength, &cbRead))
        return false;
    *pLine = text;
    return true;
}

} // namespace

std::vector<std::wstring> WindowsCommandLines()
{
    std::vector<std::wstring> lines;
    auto pfnQuery = reinterpret_cast<PFN_NtQueryInformationProcess>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationProcess")));
    const ravelgate::ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!pfnQuery || !snapshot)
        return lines;
    PROCESSENTRY32W entry = {};
    // Process32FirstW fails unless the size is filled in first.
    entry.dwSize = sizeof(entry);
    for (BOOL bMore = Process32FirstW(snapshot.Get(), &entry); bMore; bMore = Process32NextW(snapshot.Get(), &entry)) {
        // The query right serves pfnQuery and the read right serves ReadProcessMemory. A process
        // that grants less is passed over, so the list can be shorter than the snapshot.
        const ravelgate::ScopedHandle process(
            OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, entry.th32ProcessID));
        if (!process)
            continue;
        std::wstring line;
        if (CommandLineOf(process.Get(), pfnQuery, &line))
            lines.push_back(line);
    }
    return lines;
}

std::wstring FromUtf8(const std::string &text)
{
    // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered before the
    // call.
    if (text.empty())
        return std::wstring();
    // The first call only measures and the second fills. With an explicit length no terminator is
    // counted, so the string gets exactly its characters.
    int cch = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(cch > 0 ? cch : 0), L'\0');
    if (cch > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], cch);
    return wide;
}

std::wstring FromAnsi(const std::string &text)
{
    if (text.empty())
        return std::wstring();
    // Measured and filled as in FromUtf8, but by the ANSI code page, so what bytes from 0x80 up
    // become depends on the system's setting.
    int cch = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(cch > 0 ? cch : 0), L'\0');
    if (cch > 0)
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], cch);
    return wide;
}

// Blank lines are dropped and one closing carriage return is cut, so an index here is not a line
// number of the text: "a\r\n\r\nb" gives "a" and "b".
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

bool SplitDialogUrl(const std::string &url, USHORT *pnPort, std::string *pToken)
{
    const std::string prefix = "http://127.0.0.1:";
    if (url.compare(0, prefix.size(), prefix) != 0)
        return false;
    size_t nSlash = url.find('/', prefix.size());
    if (nSlash == std::string::npos || url.back() != '/')
        return false;
    std::string port = url.substr(prefix.size(), nSlash - prefix.size());
    // With five digits at most, std::stoul can neither throw nor overflow; the range check after
    // it refuses values such as 70000.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        return false;
    unsigned long nPort = std::stoul(port);
    if (nPort == 0 || nPort > 65535)
        return false;
    *pnPort = static_cast<USHORT>(nPort);
    *pToken = url.substr(nSlash + 1, url.size() - nSlash - 2);
    return true;
}

std::string SessionOfPage(const std::string &page)
{
    const std::string marker = "var session = '";
    size_t nAt = page.find(marker);
    // 33 is the 32 characters of the session and the quote that closes it. The check comes first
    // so that reading page[...] below stays inside the text.
    if (nAt == std::string::npos || page.size() < nAt + marker.size() + 33)
        return std::string();
    std::string session = page.substr(nAt + marker.size(), 32);
    if (session.find_first_not_of("0123456789abcdef") != std::string::npos || page[nAt + marker.size() + 32] != '\'')
        return std::string();
    return session;
}

std::string WindowsPathOf(const std::string &unixPath)
{
    std::string path = "Z:" + unixPath;
    for (char &c : path)
        if (c == '/')
            c = '\\';
    return path;
}

// Winsock must be started. On success Detach hands the socket over, and the caller has to close
// it.
SOCKET Connect(USHORT nPort)
{
    ravelgate::ScopedSocket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!s)
        return INVALID_SOCKET;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(nPort);
    if (connect(s.Get(), reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0)
        return INVALID_SOCKET;
    return s.Detach();
}

HttpReply ExchangeRaw(USHORT nPort, const std::string &request, DWORD dwTimeoutMs)
{
    HttpReply reply;
    std::string received;
    volatile LONG bDone = 0;
    std::thread worker([&] {
        const ravelgate::ScopedSocket s(Connect(nPort));
        if (s) {
            reply.bConnected = true;
            DWORD dwTimeout = dwTimeoutMs;
            // The limit is for each recv, not for the whole reply: one that keeps trickling in may
            // take longer in all.
            setsockopt(s.Get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&dwTimeout), sizeof(dwTimeout));
            send(s.Get(), request.data(), static_cast<int>(request.size()), 0);
            char buffer[4096];
            int n;
            // Reads until the server closes the connection (0) or an error or time-out comes
            // (negative). This is why the requests built below ask for "Connection: close".
            while ((n = recv(s.Get(), buffer, sizeof(buffer), 0)) > 0)
                received.append(buffer, static_cast<size_t>(n));
        }
        InterlockedExchange(&bDone, 1);
    });
    // The server's calls reach the dialog through this thread's messages.
    PumpUntil([&] { return bDone != 0; }, dwTimeoutMs + 5000);
    // The flag only ends the pumping. After the join the worker no longer touches reply and
    // received, so they can be read without a lock.
    worker.join();

    size_t nHeadEnd = received.find("\r\n\r\n");
    // Without a blank line nHeadEnd is npos, and all that came counts as the head.
    reply.sHead = received.substr(0, nHeadEnd);
    reply.sBody = nHeadEnd == std::string::npos ? std::string() : received.substr(nHeadEnd + 4);
    // In "HTTP/1.1 404" the prefix takes 9 characters and the code the next 3, hence the 12.
    // Anything else leaves the status at 0.
    if (received.compare(0, 9, "HTTP/1.1 ") == 0 && received.size() >= 12)
        reply.nStatus = std::atoi(received.substr(9, 3).c_str());
    return reply;
}

HttpReply Exchange(USHORT nPort, const char *pszMethod, const std::string &target)
{
    std::string request = std::string(pszMethod) + " " + target +
                          " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(nPort) +
                          "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    return ExchangeRaw(nPort, request);
}

HttpReply CallBridge(USHORT nPort, const std::string &path, const std::string &session, const std::string &json,
                     const std::string &extraHeaders)
{
    // The extra headers go in as they are, so each must end with its own line break or it would
    // run into Content-Type. The length counts bytes, so a two-byte UTF-8 letter counts as 2.
    std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(nPort) + "\r\n" +
                          extraHeaders + "Content-Type: application/json\r\nX-Ravelgate-Session: " + session +
                          "\r\nContent-Length: " + std::to_string(json.size()) + "\r\nConnection: close\r\n\r\n" + json;
    return ExchangeRaw(nPort, request);
}

bool PortAccepts(USHORT nPort)
{
    return ravelgate::ScopedSocket(Connect(nPort)).IsValid();
}

// Each flag is set before its ASSERT, which leaves the function on failure. GoogleTest calls
// TearDown even then, and the flags tell it which steps to undo.
void RegisteredComponentTest::SetUp()
{
    m_bCom = SUCCEEDED(CoInitialize(nullptr));
    ASSERT_TRUE(m_bCom);
    WSADATA data;
    m_bWinsock = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    ASSERT_TRUE(m_bWinsock);
    m_library = BinFolder() + "RavelDialog.dll";
    ASSERT_NE(GetFileAttributesA(m_library.c_str()), INVALID_FILE_ATTRIBUTES) << "RavelDialog.dll not built";
    ASSERT_EQ(RunRegsvr32(true, m_library), 0) << "regsvr32 " << m_library;
    m_bRegistered = true;
}

void RegisteredComponentTest::TearDown()
{
    if (m_bRegistered) {
        // EXPECT rather than ASSERT: a failed unregistration must not skip the cleanup that
        // follows.
        EXPECT_EQ(RunRegsvr32(false, m_library), 0);
    }
    if (m_bWinsock)
        WSACleanup();
    if (m_bCom) {
        // Must come before CoUninitialize, while COM can still be asked to unload servers no
        // longer in use.
        CoFreeUnusedLibraries();
        CoUninitialize();
    }
}

namespace {

const char kHttpHandlerKey[] = "http\\shell\\open\\command";

bool WriteHttpHandler(const std::string &command)
{
    ravelgate::ScopedRegistryKey key;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, kHttpHandlerKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.Receive(),
                        nullptr) != ERROR_SUCCESS)
        return false;
    return RegSetValueExA(key.Get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(command.c_str()),
                          static_cast<DWORD>(command.size() + 1)) == ERROR_SUCCESS;
}

} // namespace

HttpHandlerOverride::HttpHandlerOverride(const std::string &command)
{
    m_bSaved = ReadClassesRootText(kHttpHandlerKey, nullptr, &m_saved);
    m_bSet = m_bSaved && WriteHttpHandler(command);
}

HttpHandlerOverride::~HttpHandlerOverride()
{
    if (m_bSet)
        WriteHttpHandler(m_saved);
}

} // namespace dialogtest
