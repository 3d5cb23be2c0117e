#include "suite/proxy/tray_icon.h"

#include <objbase.h>
#include <shellapi.h>

#include "suite/proxy/client_login.h"
#include "suite/proxy/message_store.h"
#include "suite/proxy/protected_secret.h"
#include "suite/proxy/proxy_resources.h"
#include "support/gdi_owners.h"
#include "suite/base/text_conversion.h"

namespace ravelproxy {

namespace {

const wchar_t kWindowClass[] = L"RavelgateProxyTray";
const wchar_t kProductName[] = L"Ravelgate proxy";

constexpr UINT kIconId = 1;
constexpr UINT kMsgNotify = WM_APP + 1;     // the icon's own callback
constexpr UINT kMsgStopped = WM_APP + 2;    // wParam: recipients, lParam: kept
constexpr UINT kMsgProtection = WM_APP + 3; // the shared state changed
constexpr UINT kMsgEnd = WM_APP + 4;

constexpr UINT_PTR kTimerAdd = 1;
constexpr UINT_PTR kTimerDay = 2;
// At logon the proxy may start before the notification area exists; the
// shell's "TaskbarCreated" says when it comes, and a few tries cover a
// shell that does not broadcast it.
constexpr UINT kAddRetryMs = 2000;
constexpr unsigned kMaxAddTries = 30;
constexpr UINT kDayCheckMs = 60 * 1000;
constexpr DWORD kStartWaitMs = 15 * 1000;
constexpr DWORD kEndWaitMs = 5 * 1000;

enum Command : UINT
{
    CommandOpenQuarantine = 1,
    CommandShowLogin = 2,
    CommandQuit = 3
};

// Windows 2000 is the oldest system the proxy runs on (data protection):
// its shell takes this size, with balloons and a 128-character tip. An
// older shell takes only the first form (a 64-character tip, no balloon).
constexpr DWORD kIconDataSize = NOTIFYICONDATAW_V2_SIZE;
constexpr DWORD kIconDataOldSize = NOTIFYICONDATAW_V1_SIZE;

using ScopedMenu = ravelgate::UniqueResource<ravelgate::ClosedBy<HMENU, &DestroyMenu>>;

std::wstring TipText(bool bProtecting, const std::string &why, unsigned long nStoppedToday)
{
    std::wstring tip = kProductName;
    tip += bProtecting ? L": protecting" : L": not protecting: " + ravelbase::WideFromUtf8(why);
    tip +=
        L"\n" + std::to_wstring(nStoppedToday) + (nStoppedToday == 1 ? L" message" : L" messages") + L" stopped today";
    return tip;
}

std::wstring BalloonText(size_t nRecipients, bool bKept)
{
    return L"A message to " + std::to_wstring(nRecipients) + (nRecipients == 1 ? L" recipient" : L" recipients") +
           L" was stopped; " + (bKept ? L"it is in the quarantine" : L"it could not be kept in the quarantine");
}

// Into a fixed field of the shell's structure, cut to fit.
void CopyField(wchar_t *pszField, size_t cchField, const std::wstring &text)
{
    lstrcpynW(pszField, text.c_str(), static_cast<int>(cchField));
}

// What failed and the system's code, the code also in the text for the log.
bool FailWithCode(ravelbase::Failure *pFailure, const char *pszWhat, DWORD dwError)
{
    return ravelbase::Fail(pFailure, pszWhat + std::string(" (error ") + std::to_string(dwError) + ")", dwError);
}

} // namespace

bool TrayIcon::Start(const TrayIconSettings &settings, ravelbase::Failure *pFailure, std::string *pNotice)
{
    m_settings = settings;
    m_hStarted.Attach(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!m_hStarted)
        return FailWithCode(pFailure, "cannot create an event", GetLastError());
    m_hThread.Attach(CreateThread(nullptr, 0, &TrayIcon::ThreadMain, this, 0, nullptr));
    if (!m_hThread)
        return FailWithCode(pFailure, "cannot start its thread", GetLastError());
    // A desktop that never answers (no display behind it) must not keep
    // the proxy from serving.
    if (WaitForSingleObject(m_hStarted.Get(), kStartWaitMs) != WAIT_OBJECT_0)
        return ravelbase::Fail(pFailure,
                               "the desktop did not answer within " + std::to_string(kStartWaitMs / 1000) + " s");
    if (!m_startError.text.empty()) {
        *pFailure = m_startError;
        Stop();
        return false;
    }
    *pNotice = m_startNotice;
    return true;
}

void TrayIcon::Stop()
{
    HWND hWnd = nullptr;
    {
        std::lock_guard<std::mutex> held(m_lock);
        hWnd = m_hWnd;
    }
    if (hWnd)
        PostMessageW(hWnd, kMsgEnd, 0, 0);
    // A thread stuck in a window call is left to the process's end.
    if (m_hThread && WaitForSingleObject(m_hThread.Get(), kEndWaitMs) == WAIT_OBJECT_0)
        m_hThread.Reset();
}

void TrayIcon::OnMessageStopped(size_t nRecipients, bool bKept)
{
    std::lock_guard<std::mutex> held(m_lock);
    if (m_hWnd)
        PostMessageW(m_hWnd, kMsgStopped, static_cast<WPARAM>(nRecipients), bKept ? 1 : 0);
}

void TrayIcon::OnProtectionChanged(bool bProtecting, const std::string &why)
{
    std::lock_guard<std::mutex> held(m_lock);
    if (bProtecting == m_bSharedProtecting && why == m_sharedWhy)
        return;
    m_bSharedProtecting = bProtecting;
    m_sharedWhy = why;
    if (m_hWnd)
        PostMessageW(m_hWnd, kMsgProtection, 0, 0);
}

DWORD WINAPI TrayIcon::ThreadMain(void *pv)
{
    static_cast<TrayIcon *>(pv)->Run();
    return 0;
}

void TrayIcon::Run()
{
    // A service's window station has no desktop anyone sees, and no
    // notification area.
    USEROBJECTFLAGS flags = {};
    DWORD cbNeeded = 0;
    HWINSTA hStation = GetProcessWindowStation();
    if (hStation && GetUserObjectInformationW(hStation, UOI_FLAGS, &flags, sizeof flags, &cbNeeded) &&
        !(flags.dwFlags & WSF_VISIBLE)) {
        ravelbase::Fail(&m_startError, "this session's window station has no visible desktop");
        SetEvent(m_hStarted.Get());
        return;
    }
    // ShellExecute wants a single-threaded apartment.
    const HRESULT hrCom = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    HINSTANCE hInstance = GetModuleHandleW(nullptr);
    WNDCLASSW wc = {};
    wc.lpfnWndProc = &TrayIcon::WindowProc;
    wc.hInstance = hInstance;
    wc.lpszClassName = kWindowClass;
    RegisterClassW(&wc);
    // Hidden, top-level (for the broadcast), and never on the taskbar.
    ravelgate::ScopedWindow window(CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, kProductName, WS_POPUP, 0, 0, 0, 0,
                                                   nullptr, nullptr, hInstance, this));
    if (!window) {
        FailWithCode(&m_startError, "no window can be made", GetLastError());
        UnregisterClassW(kWindowClass, hInstance);
        if (SUCCEEDED(hrCom))
            CoUninitialize();
        SetEvent(m_hStarted.Get());
        return;
    }
    m_uTaskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    m_hIcon = static_cast<HICON>(LoadImageW(hInstance, MAKEINTRESOURCEW(IDI_RAVELPROXY), IMAGE_ICON,
                                            GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    if (!m_hIcon)
        m_hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    GetLocalTime(&m_today);
    {
        std::lock_guard<std::mutex> held(m_lock);
        m_hWnd = window.Get();
    }
    TakeProtection();
    if (!AddIcon()) {
        m_startNotice = "the notification area is not there (yet): the icon is added when it comes";
        SetTimer(window.Get(), kTimerAdd, kAddRetryMs, nullptr);
    }
    SetTimer(window.Get(), kTimerDay, kDayCheckMs, nullptr);
    SetEvent(m_hStarted.Get());

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }

    {
        std::lock_guard<std::mutex> held(m_lock);
        m_hWnd = nullptr;
    }
    if (m_bAdded) {
        NOTIFYICONDATAW nid = {};
        nid.cbSize = m_cbIconData;
        nid.hWnd = window.Get();
        nid.uID = kIconId;
        Shell_NotifyIconW(NIM_DELETE, &nid);
        m_bAdded = false;
    }
    window.Reset();
    UnregisterClassW(kWindowClass, hInstance);
    if (SUCCEEDED(hrCom))
        CoUninitialize();
}

LRESULT CALLBACK TrayIcon::WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == WM_NCCREATE) {
        const CREATESTRUCTW *pCreate = reinterpret_cast<const CREATESTRUCTW *>(lParam);
        SetWindowLongPtrW(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(pCreate->lpCreateParams));
    }
    TrayIcon *pThis = reinterpret_cast<TrayIcon *>(GetWindowLongPtrW(hWnd, GWLP_USERDATA));
    return pThis ? pThis->Handle(hWnd, uMsg, wParam, lParam) : DefWindowProcW(hWnd, uMsg, wParam, lParam);
}

LRESULT TrayIcon::Handle(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (m_uTaskbarCreated != 0 && uMsg == m_uTaskbarCreated) {
        // Explorer started (again): its notification area knows no icon.
        m_bAdded = false;
        AddIcon();
        return 0;
    }
    switch (uMsg) {
    case kMsgNotify:
        if (LOWORD(lParam) == WM_RBUTTONUP || LOWORD(lParam) == WM_CONTEXTMENU)
            ShowMenu();
        return 0;
    case kMsgStopped:
        CountToday();
        ++m_nStoppedToday;
        UpdateTip();
        ShowBalloon(static_cast<size_t>(wParam), lParam != 0);
        return 0;
    case kMsgProtection:
        TakeProtection();
        UpdateTip();
        return 0;
    case WM_TIMER:
        if (wParam == kTimerAdd && (AddIcon() || ++m_nAddTries >= kMaxAddTries))
            KillTimer(hWnd, kTimerAdd);
        else if (wParam == kTimerDay && CountToday())
            UpdateTip();
        return 0;
    case kMsgEnd:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(hWnd, uMsg, wParam, lParam);
    }
}

bool TrayIcon::AddIcon()
{
    if (m_bAdded)
        return true;
    for (DWORD cbSize : {kIconDataSize, kIconDataOldSize}) {
        NOTIFYICONDATAW nid = {};
        nid.cbSize = cbSize;
        nid.hWnd = m_hWnd;
        nid.uID = kIconId;
        nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        nid.uCallbackMessage = kMsgNotify;
        nid.hIcon = m_hIcon;
        CopyField(nid.szTip, cbSize == kIconDataSize ? 128 : 64, TipText(m_bProtecting, m_why, m_nStoppedToday));
        // An icon still there from before (a "TaskbarCreated" from a shell
        // that kept it) is modified instead.
        if (Shell_NotifyIconW(NIM_ADD, &nid) || Shell_NotifyIconW(NIM_MODIFY, &nid)) {
            m_cbIconData = cbSize;
            m_bAdded = true;
            return true;
        }
    }
    return false;
}

void TrayIcon::UpdateTip()
{
    if (!m_bAdded)
        return;
    NOTIFYICONDATAW nid = {};
    nid.cbSize = m_cbIconData;
    nid.hWnd = m_hWnd;
    nid.uID = kIconId;
    nid.uFlags = NIF_TIP;
    CopyField(nid.szTip, m_cbIconData == kIconDataSize ? 128 : 64, TipText(m_bProtecting, m_why, m_nStoppedToday));
    Shell_NotifyIconW(NIM_MODIFY, &nid);
}

void TrayIcon::ShowBalloon(size_t nRecipients, bool bKept)
{
    if (!m_bAdded || m_cbIconData != kIconDataSize)
        return;
    NOTIFYICONDATAW nid = {};
    nid.cbSize = m_cbIconData;
    nid.hWnd = m_hWnd;
    nid.uID = kIconId;
    nid.uFlags = NIF_INFO;
    nid.uTimeout = 10 * 1000;
    nid.dwInfoFlags = NIIF_WARNING;
    CopyField(nid.szInfoTitle, sizeof nid.szInfoTitle / sizeof nid.szInfoTitle[0], L"Ravelgate stopped a message");
    CopyField(nid.szInfo, sizeof nid.szInfo / sizeof nid.szInfo[0], BalloonText(nRecipients, bKept));
    Shell_NotifyIconW(NIM_MODIFY, &nid);
}

void TrayIcon::ShowMenu()
{
    ScopedMenu menu(CreatePopupMenu());
    if (!menu)
        return;
    AppendMenuW(menu.Get(), MF_STRING, CommandOpenQuarantine, L"&Open the quarantine folder");
    AppendMenuW(menu.Get(), MF_STRING, CommandShowLogin, L"&Show the client login");
    AppendMenuW(menu.Get(), MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu.Get(), MF_STRING, CommandQuit, L"&Quit");
    POINT pt = {};
    GetCursorPos(&pt);
    // Without the foreground the menu would not close when the user clicks
    // elsewhere; the posted message lets it close on the next click too.
    SetForegroundWindow(m_hWnd);
    const UINT uCommand = static_cast<UINT>(
        TrackPopupMenu(menu.Get(), TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, pt.x, pt.y, 0, m_hWnd, nullptr));
    PostMessageW(m_hWnd, WM_NULL, 0, 0);
    switch (uCommand) {
    case CommandOpenQuarantine:
        OpenQuarantine();
        break;
    case CommandShowLogin:
        ShowClientLogin();
        break;
    case CommandQuit:
        if (m_settings.quit)
            m_settings.quit();
        break;
    default:
        break;
    }
}

void TrayIcon::ShowClientLogin()
{
    ClientLogin login;
    ravelbase::Failure failure;
    if (!LoadOrCreateClientLogin(&login, &failure)) {
        const std::wstring text = L"The client login cannot be read (error " + std::to_wstring(failure.nCode) + L").";
        MessageBoxW(m_hWnd, text.c_str(), kProductName, MB_OK | MB_ICONERROR);
        return;
    }
    std::wstring text = L"Your mail programs log in to the proxy with:\r\n\r\nUser name: " +
                        ravelbase::WideFromUtf8(login.user) + L"\r\nPassword: " +
                        ravelbase::WideFromUtf8(login.password) +
                        L"\r\n\r\n(authentication: normal password, no TLS, server 127.0.0.1)";
    WipeSecret(&login.password);
    MessageBoxW(m_hWnd, text.c_str(), L"Ravelgate proxy - client login", MB_OK | MB_ICONINFORMATION);
    SecureZeroMemory(&text[0], text.size() * sizeof(wchar_t));
}

void TrayIcon::OpenQuarantine()
{
    // It is made with the first stop; the user may look before that.
    MakeFolders(m_settings.quarantine, nullptr);
    const INT_PTR nResult = reinterpret_cast<INT_PTR>(
        ShellExecuteW(m_hWnd, L"open", m_settings.quarantine.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (nResult <= 32) {
        const std::wstring text = L"The quarantine folder cannot be opened (error " + std::to_wstring(nResult) +
                                  L"):\r\n" + m_settings.quarantine;
        MessageBoxW(m_hWnd, text.c_str(), kProductName, MB_OK | MB_ICONERROR);
    }
}

void TrayIcon::TakeProtection()
{
    std::lock_guard<std::mutex> held(m_lock);
    m_bProtecting = m_bSharedProtecting;
    m_why = m_sharedWhy;
}

bool TrayIcon::CountToday()
{
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    if (now.wYear == m_today.wYear && now.wMonth == m_today.wMonth && now.wDay == m_today.wDay)
        return false;
    m_today = now;
    m_nStoppedToday = 0;
    return true;
}

} // namespace ravelproxy
