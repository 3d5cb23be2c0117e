// Fixtures for the real UI library: the library itself, descriptors built
// from plain values, a thread that shows an alert and serves it as the
// module's verdict call does, and readers of what is on screen.
#pragma once

#include <windows.h>

#include <ravelgate/ravelgate.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/unique_resource.h"

namespace uitest {

// bin\tessaran\Tessaran.DLL beside the test binary.
std::string TessaranPath();

// Images of one solid colour each, so that a test can find them on screen.
class TestImages
{
public:
    static constexpr int PictureWidth = 48;
    static constexpr int PictureHeight = 40;
    static constexpr COLORREF PictureColour = RGB(0x12, 0x9C, 0x3A);
    static constexpr COLORREF LargeIconColour = RGB(0xC8, 0x1E, 0x77);
    static constexpr COLORREF ButtonIconColours[3] = {RGB(0x1F, 0x3D, 0xE2), RGB(0xE9, 0xA1, 0x05),
                                                      RGB(0x05, 0xD7, 0xD0)};

    TestImages();
    ~TestImages();
    TestImages(const TestImages &) = delete;
    TestImages &operator=(const TestImages &) = delete;

    bool Valid() const;
    HBITMAP Picture() const { return m_hPicture; }
    HICON LargeIcon() const { return m_hLargeIcon; }
    HICON ButtonIcon(int i) const { return m_ahButtonIcons[i]; }

private:
    HBITMAP m_hPicture = nullptr;
    HICON m_hLargeIcon = nullptr;
    HICON m_ahButtonIcons[3] = {};
};

struct ButtonValues
{
    std::string text;
    LONG nCommand;
    HICON hIcon;
};

// Everything one descriptor holds, as values.
struct AlertValues
{
    LONG nWidth = 220;
    LONG nStyle = 2;
    HBITMAP hPicture = nullptr;
    HICON hLargeIcon = nullptr;
    std::string title;
    std::string message;
    std::string secondText;
    bool bNullTexts = false; // pass null pointers for the three texts
    std::vector<ButtonValues> buttons;
    LONG nButtonCount = -1; // -1: buttons.size()
    bool bNullButtons = false;
    LONG nCallerValue = 0;
    bool bNullCallback = false;
    bool bNullDescriptor = false;
    bool bSkipInit = false; // ShowAlertWindow without InitTessaran first

    // The module's alert: its three answers with the test images.
    static AlertValues Standard(const TestImages &images);
};

// One call of the quit callback as the showing thread saw it.
struct CallbackCall
{
    LONG nCode;
    LONG nValue;
    DWORD dwThread;
    bool bAlertWindowAlive; // the window shown first still existed
};

// Shows one alert on a thread of its own: loads the library, calls
// InitTessaran and ShowAlertWindow, overwrites the whole descriptor and its
// texts at once, runs a message loop until WM_QUIT, frees the library and
// goes on serving the thread's messages for a while. Its callback acts as
// the module's: it accepts 1001 to 1003 by posting WM_QUIT.
class AlertThread
{
public:
    explicit AlertThread(const AlertValues &values);
    ~AlertThread();
    AlertThread(const AlertThread &) = delete;
    AlertThread &operator=(const AlertThread &) = delete;

    // Returns once ShowAlertWindow has returned; false if the thread or the
    // library could not be started.
    bool Start();
    LONG InitResult() const { return m_nInitResult; }
    LONG ShowResult() const { return m_nShowResult; }
    DWORD ThreadId() const { return m_dwThreadId; }

    // The visible top-level window of the showing thread, or null.
    HWND WaitForWindow(DWORD dwTimeoutMs = 5000) const;

    // Ends the loop as someone else's WM_QUIT would.
    void PostQuit(LONG nCode) const;

    // Waits for the thread to end; false on time-out (the loop is then ended).
    bool Join(DWORD dwTimeoutMs = 15000);

    // Valid after Join.
    LONG QuitCode() const { return m_nQuitCode; }
    int TimerMessagesAfterLoop() const { return m_nTimersAfter; }
    int WindowsAfterLoop() const { return m_nWindowsAfter; } // top-level windows of the thread
    bool LibraryUnloaded() const { return m_bUnloaded; }
    bool FirstWindowOutlivedLoop() const { return m_bFirstWindowAfter; } // seen before the thread ended
    bool WindowClassOutlivedLibrary() const { return m_bClassAfter; }

    std::vector<CallbackCall> Calls() const;
    void RecordCall(LONG nCode, LONG nValue);

private:
    static DWORD WINAPI Run(void *pv);
    void Body();

    AlertValues m_values;
    ravelgate::ScopedHandle m_hThread;
    ravelgate::ScopedHandle m_hShown;
    DWORD m_dwThreadId = 0;
    LONG m_nInitResult = -1;
    LONG m_nShowResult = -1;
    bool m_bLoaded = false;
    HWND m_hFirstWindow = nullptr;
    LONG m_nQuitCode = 0;
    int m_nTimersAfter = 0;
    int m_nWindowsAfter = 0;
    bool m_bUnloaded = false;
    bool m_bFirstWindowAfter = false;
    bool m_bClassAfter = false;
    std::string m_className;
    HINSTANCE m_hClassModule = nullptr;
    mutable std::mutex m_lock;
    std::vector<CallbackCall> m_calls;
};

// Visible top-level windows of a thread.
std::vector<HWND> ThreadWindows(DWORD dwThreadId);

struct ControlView
{
    HWND hWnd;
    std::string className;
    std::string text;
    RECT rc; // screen
};

// What an alert window shows, read through Win32 from another thread.
struct AlertView
{
    HWND hWnd = nullptr;
    RECT rc = {};
    LONG nStyle = 0;
    LONG nExStyle = 0;
    std::vector<ControlView> texts;   // static controls, top to bottom
    std::vector<ControlView> buttons; // buttons, top to bottom
};

AlertView Inspect(HWND hWnd);
std::string WindowText(HWND hWnd);

RECT WorkArea();

// Waits until the window stands still with its bottom on the work area's
// bottom edge; false on time-out.
bool WaitUntilSettled(HWND hWnd, DWORD dwTimeoutMs = 5000);

// Clicks a button as a user would: BM_CLICK, or a real mouse press on it.
bool ClickButton(HWND hButton);
bool MouseClick(HWND hButton);

// Pixels of rc on screen; row-major, rc's width per row.
std::vector<COLORREF> CaptureScreen(const RECT &rc);
int CountColour(const std::vector<COLORREF> &pixels, int cxRow, const RECT &rcWithin, COLORREF cr);

// The locator key's default value as found, put back by the destructor.
class LocatorKeySnapshot
{
public:
    LocatorKeySnapshot();
    ~LocatorKeySnapshot();
    LocatorKeySnapshot(const LocatorKeySnapshot &) = delete;
    LocatorKeySnapshot &operator=(const LocatorKeySnapshot &) = delete;

    static std::string ServerKey();
    static std::string ClassKey();
    // The registered path; false when the key or its value is missing.
    static bool ReadServer(std::string *pPath);
    static bool WriteServer(const std::string &path);
    static void RemoveAll();

private:
    bool m_bHadValue = false;
    std::string m_value;
};

} // namespace uitest
