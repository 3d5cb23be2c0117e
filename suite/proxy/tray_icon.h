// The proxy's icon in the notification area while it runs: its tooltip
// says whether the proxy is protecting and how many messages it stopped
// today, a balloon tells of each stop, and its menu opens the quarantine,
// shows the client login or quits. It lives on a thread of its own with a
// hidden top-level window (a message-only one would not hear the shell's
// "TaskbarCreated" broadcast when Explorer starts again).
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <string>

#include "suite/base/failure.h"
#include "suite/proxy/proxy_observer.h"
#include "support/unique_resource.h"

namespace ravelproxy {

struct TrayIconSettings
{
    std::wstring quarantine;    // the folder "Open the quarantine folder" opens
    std::function<void()> quit; // "Quit", called on the icon's thread
};

class TrayIcon final : public ProxyObserver
{
public:
    TrayIcon() = default;
    ~TrayIcon() { Stop(); }
    TrayIcon(const TrayIcon &) = delete;
    TrayIcon &operator=(const TrayIcon &) = delete;

    // Starts the icon's thread and window; false with the reason when there
    // is no desktop to show it on (a service's window station, no display).
    // *pNotice tells when the window is there but the notification area is
    // not yet (the icon comes when it does).
    bool Start(const TrayIconSettings &settings, ravelbase::Failure *pFailure, std::string *pNotice);
    // Takes the icon away and ends the thread.
    void Stop();

    void OnMessageStopped(size_t nRecipients, bool bKept) override;
    void OnProtectionChanged(bool bProtecting, const std::string &why) override;

private:
    static DWORD WINAPI ThreadMain(void *pv);
    static LRESULT CALLBACK WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    void Run();
    LRESULT Handle(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    bool AddIcon();
    void UpdateTip();
    void ShowBalloon(size_t nRecipients, bool bKept);
    void ShowMenu();
    void ShowClientLogin();
    void OpenQuarantine();
    void TakeProtection();
    // Starts the count again when the day has changed; true then.
    bool CountToday();

    TrayIconSettings m_settings;
    ravelgate::ScopedHandle m_hThread;
    ravelgate::ScopedHandle m_hStarted;
    ravelbase::Failure m_startError;
    std::string m_startNotice;
    UINT m_uTaskbarCreated = 0;
    HICON m_hIcon = nullptr; // from the program's resources: shared, never destroyed
    DWORD m_cbIconData = 0;  // the NOTIFYICONDATAW size the shell took
    bool m_bAdded = false;
    unsigned m_nAddTries = 0;
    // The icon thread's own copy of the state, and the day it counts for.
    bool m_bProtecting = false;
    std::string m_why = "starting";
    unsigned long m_nStoppedToday = 0;
    SYSTEMTIME m_today = {};

    // Handed over from the proxy's threads.
    std::mutex m_lock;
    HWND m_hWnd = nullptr; // set while the window exists
    bool m_bSharedProtecting = false;
    std::string m_sharedWhy = "starting";
};

} // namespace ravelproxy
