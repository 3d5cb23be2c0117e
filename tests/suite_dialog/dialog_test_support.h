// Shared pieces of the dialog component's tests: the component registered
// for real in the test prefix, the browser driver's plan and report, and a
// plain HTTP client that talks to a dialog's page server from a worker
// thread while the calling thread, where the dialog lives, serves its
// messages.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <ole2.h>

#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "common/bin_folder.h"

namespace dialogtest {

using ::BinFolder;
// Full path of a program in the system folder.
std::string SystemProgram(const char *pszName);
// regsvr32 /s (or /u /s) on the library; its exit code, -1 when it did not run.
int RunRegsvr32(bool bRegister, const std::string &library);

// Serves this thread's messages for the given time.
void PumpFor(DWORD dwMs);
// Serves this thread's messages until the condition holds; false on time-out.
bool PumpUntil(const std::function<bool()> &condition, DWORD dwTimeoutMs);

// The exchange folder of the browser driver (RAVELGATE_DIALOG_DIR) as a
// Windows path with a trailing backslash; empty when the run did not set
// it up. CTest sets it, BROWSER and the empty desktop folders for this
// suite (tests/suite_dialog/CMakeLists.txt).
std::string DriverFolder();
// Why the browser is not the test driver, or empty when it is.
std::string BrowserSetupProblem();

using DriverReport = std::map<std::string, std::string>; // key -> UTF-8 text
// Replaces the plan ("key=value" lines) and removes the last report.
bool WritePlan(const std::map<std::string, std::string> &plan);
// Waits for the driver's report, serving messages when asked to.
bool WaitForReport(DWORD dwTimeoutMs, bool bPump, DriverReport *pReport);
// The driver's own log, for failure messages.
std::string DriverLog();
// With hold=1 in the plan the driver stops before it loads the page, writes
// "held.txt" (the address's port and token) and waits for "go.txt": the
// test's chance to look around while the dialog is up.
bool WaitForHold(DWORD dwTimeoutMs, std::string *pHeld);
void ReleaseHold();

// The command line of every Windows process the test may read, as the
// process itself sees it (from its process environment block).
std::vector<std::wstring> WindowsCommandLines();

std::wstring FromUtf8(const std::string &text);
std::wstring FromAnsi(const std::string &text);
std::vector<std::string> Lines(const std::string &text);

// "http://127.0.0.1:<port>/<token>/" split up; false for any other form.
bool SplitDialogUrl(const std::string &url, USHORT *pnPort, std::string *pToken);
// The session secret in a page the server served, or empty.
std::string SessionOfPage(const std::string &page);
// A Unix path as the Windows path that reaches it (through drive Z:).
std::string WindowsPathOf(const std::string &unixPath);

struct HttpReply
{
    bool bConnected = false;
    int nStatus = 0;   // 0 when no status line came back
    std::string sHead; // status line and headers
    std::string sBody;
};

// Sends the raw request to 127.0.0.1:port and reads the reply to its end,
// on a worker thread; this thread serves its messages meanwhile.
HttpReply ExchangeRaw(USHORT nPort, const std::string &request, DWORD dwTimeoutMs = 20000);
// A request as the page's browser sends it: the server's own Host.
HttpReply Exchange(USHORT nPort, const char *pszMethod, const std::string &target);
// A bridge call as the page makes it: POST, the session header, a JSON
// body; extraHeaders ("Name: value\r\n" lines) go after the Host.
HttpReply CallBridge(USHORT nPort, const std::string &path, const std::string &session, const std::string &json,
                     const std::string &extraHeaders = std::string());
// Whether anything accepts connections on the port now.
bool PortAccepts(USHORT nPort);
// A connection to 127.0.0.1:port, or INVALID_SOCKET.
SOCKET Connect(USHORT nPort);

// The command the system runs for http addresses (through which the
// component starts the browser in a prefix without an .html association),
// replaced for a scope and put back.
class HttpHandlerOverride
{
public:
    explicit HttpHandlerOverride(const std::string &command);
    ~HttpHandlerOverride();
    HttpHandlerOverride(const HttpHandlerOverride &) = delete;
    HttpHandlerOverride &operator=(const HttpHandlerOverride &) = delete;
    bool IsSet() const { return m_bSet && m_bSaved; }

private:
    std::string m_saved;
    bool m_bSaved = false;
    bool m_bSet = false;
};
// A command that starts no browser: its program does not exist.
constexpr const char *kMissingBrowserCommand = "\"C:\\no such folder\\browser.exe\" \"%1\"";

// COM initialised on the test's thread and RavelDialog.dll registered in
// the prefix with regsvr32 for the length of a test.
class RegisteredComponentTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    std::string m_library;
    bool m_bRegistered = false;
    bool m_bCom = false;
    bool m_bWinsock = false;
};

} // namespace dialogtest
