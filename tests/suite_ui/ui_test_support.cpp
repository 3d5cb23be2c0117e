/*
 * Puts an alert from a DLL on screen in a thread of its own and gives a test the means to look at
 * it, click it and check what is left afterwards. Plain values are turned into the library's
 * descriptor on the showing thread, which then pumps messages while the test thread reads windows
 * and pixels. The quit callback carries no object pointer, so a locked global list leads it back
 * to the thread object that records the call. Start must come before any wait for a window, and
 * the after-loop results are set only once the showing thread has ended. Registry helpers save and
 * restore one COM server path.
 */
#include "ui_test_support.h"
#include "support/unique_resource.h"

#include <cstring>

#include "common/bin_folder.h"

namespace uitest {

// Before C++17 a static constexpr array indexed at run time needs this definition outside the
// class, or the link fails.
constexpr COLORREF TestImages::ButtonIconColours[3];

namespace {

// The caller owns the bitmap and must delete it. It is made from the screen DC because a fresh
// memory DC holds a monochrome bitmap, and a bitmap compatible with that would lose the colour.
HBITMAP SolidBitmap(int cx, int cy, COLORREF cr)
{
    HDC hScreen = GetDC(nullptr);
    HBITMAP hBitmap = CreateCompatibleBitmap(hScreen, cx, cy);
    HDC hdc = CreateCompatibleDC(hScreen);
    if (hBitmap && hdc) {
        HGDIOBJ hOld = SelectObject(hdc, hBitmap);
        HBRUSH hBrush = CreateSolidBrush(cr);
        RECT rc = {0, 0, cx, cy};
        FillRect(hdc, &rc, hBrush);
        DeleteObject(hBrush);
        // A bitmap still selected into a DC cannot be used freely or deleted, so the old one goes
        // back in first.
        SelectObject(hdc, hOld);
    }
    if (hdc)
        DeleteDC(hdc);
    ReleaseDC(nullptr, hScreen);
    return hBitmap;
}

// Opaque everywhere: an all-zero AND mask.
HICON SolidIcon(int nSize, COLORREF cr)
{
    HBITMAP hColour = SolidBitmap(nSize, nSize, cr);
    // One byte per pixel is more than the mask needs: at one bit per pixel a 32 by 32 mask takes 4
    // bytes a row, 128 in all, and the buffer has 1024.
    std::vector<BYTE> zeros(static_cast<size_t>(nSize) * nSize, 0);
    HBITMAP hMask = CreateBitmap(nSize, nSize, 1, 1, zeros.data());
    ICONINFO info = {};
    info.fIcon = TRUE;
    info.hbmColor = hColour;
    info.hbmMask = hMask;
    // CreateIconIndirect copies both bitmaps, so they are deleted below whether or not the icon
    // was made.
    HICON hIcon = (hColour && hMask) ? CreateIconIndirect(&info) : nullptr;
    if (hColour)
        DeleteObject(hColour);
    if (hMask)
        DeleteObject(hMask);
    return hIcon;
}

// The module's rule: 1001 to 1003 end the loop.
LONG WINAPI ModuleLikeCallback(LONG nCode, LONG nValue);

// The alert threads alive; a callback is recorded by the one it runs on,
// or, on any other thread, by the latest one, which then sees the stranger.
std::mutex g_threadsLock;
std::vector<AlertThread *> g_threads;

void Enlist(AlertThread *p)
{
    std::lock_guard<std::mutex> guard(g_threadsLock);
    g_threads.push_back(p);
}

// Does nothing for an object that was never enlisted, as when Start was not called.
void Dismiss(AlertThread *p)
{
    std::lock_guard<std::mutex> guard(g_threadsLock);
    for (size_t i = 0; i < g_threads.size(); ++i)
        if (g_threads[i] == p) {
            g_threads.erase(g_threads.begin() + static_cast<long>(i));
            break;
        }
}

AlertThread *Recorder()
{
    std::lock_guard<std::mutex> guard(g_threadsLock);
    for (AlertThread *p : g_threads)
        if (p->ThreadId() == GetCurrentThreadId())
            return p;
    return g_threads.empty() ? nullptr : g_threads.back();
}

// The cast to unsigned sends negative codes past the upper bound: -7 becomes 4294967289 and is
// refused with 0. An accepted code such as 1002 travels through PostQuitMessage into the wParam of
// WM_QUIT and ends up as the quit code. PostQuitMessage serves the calling thread's queue, so the
// loop ends only if the callback runs on the showing thread.
LONG WINAPI ModuleLikeCallback(LONG nCode, LONG nValue)
{
    if (AlertThread *p = Recorder())
        p->RecordCall(nCode, nValue);
    const DWORD dwCode = static_cast<DWORD>(nCode);
    if (dwCode < 1001 || dwCode > 1003)
        return 0;
    PostQuitMessage(nCode);
    return 1;
}

BOOL CALLBACK CollectVisible(HWND hWnd, LPARAM lParam)
{
    if (IsWindowVisible(hWnd))
        reinterpret_cast<std::vector<HWND> *>(lParam)->push_back(hWnd);
    // TRUE keeps the enumeration going; FALSE would stop it at this window.
    return TRUE;
}

BOOL CALLBACK CollectChild(HWND hWnd, LPARAM lParam)
{
    reinterpret_cast<std::vector<HWND> *>(lParam)->push_back(hWnd);
    return TRUE;
}

std::string ClassOf(HWND hWnd)
{
    char szClass[64] = {};
    GetClassNameA(hWnd, szClass, sizeof szClass);
    return szClass;
}

// Insertion sort in place. Tops 40, 10, 25 become 10, 40, 25 and then 10, 25, 40. The strict
// comparison leaves controls with equal tops in the order they were enumerated.
void SortByTop(std::vector<ControlView> *pControls)
{
    std::vector<ControlView> &v = *pControls;
    for (size_t i = 1; i < v.size(); ++i)
        for (size_t j = i; j > 0 && v[j].rc.top < v[j - 1].rc.top; --j)
            std::swap(v[j], v[j - 1]);
}

} // namespace

std::string TessaranPath()
{
    // The folder is joined without a separator, so BinFolder has to end in a backslash.
    return BinFolder() + "tessaran\\" RAVELGATE_UI_LIBRARY_NAME;
}

// A failed image leaves a null handle and raises no error; a test asks Valid before relying on the
// colours.
TestImages::TestImages()
{
    m_hPicture = SolidBitmap(PictureWidth, PictureHeight, PictureColour);
    m_hLargeIcon = SolidIcon(32, LargeIconColour);
    for (int i = 0; i < 3; ++i)
        m_ahButtonIcons[i] = SolidIcon(16, ButtonIconColours[i]);
}

TestImages::~TestImages()
{
    for (HICON hIcon : m_ahButtonIcons)
        if (hIcon)
            DestroyIcon(hIcon);
    if (m_hLargeIcon)
        DestroyIcon(m_hLargeIcon);
    if (m_hPicture)
        DeleteObject(m_hPicture);
}

bool TestImages::Valid() const
{
    return m_hPicture && m_hLargeIcon && m_ahButtonIcons[0] && m_ahButtonIcons[1] && m_ahButtonIcons[2];
}

// Only the handles are copied, not the images, so the TestImages object must outlive every alert
// shown from these values. The commands 1001 to 1003 are the ones the callback accepts.
AlertValues AlertValues::Standard(const TestImages &images)
{
    AlertValues values;
    values.hPicture = images.Picture();
    values.hLargeIcon = images.LargeIcon();
    values.title = "Possible e-mail worm";
    values.message = "The e-mail \"Look at this\" is about to go to 12 recipients at once. "
                     "A mass-mailing worm sends itself to everyone in your address book.";
    values.secondText = "If you did not send this e-mail yourself, stop it.";
    values.buttons = {{"Stop this e-mail", 1001, images.ButtonIcon(0)},
                      {"Show details", 1002, images.ButtonIcon(1)},
                      {"Send it anyway", 1003, images.ButtonIcon(2)}};
    return values;
}

AlertThread::AlertThread(const AlertValues &values) : m_values(values)
{
    // Manual reset and initially unset: once signalled, the event stays so.
    m_hShown.Attach(CreateEventA(nullptr, TRUE, FALSE, nullptr));
}

AlertThread::~AlertThread()
{
    // The showing thread works on this object through a raw pointer, so it is waited for before
    // the members go. Leaving the list comes last, so that callbacks during the wait still find
    // their recorder.
    if (m_hThread)
        Join();
    Dismiss(this);
}

bool AlertThread::Start()
{
    // Enlisted before the thread exists, because the library may call back as early as
    // ShowAlertWindow.
    Enlist(this);
    m_hThread.Attach(CreateThread(nullptr, 0, Run, this, 0, &m_dwThreadId));
    if (!m_hThread)
        return false;
    // Waiting on the thread as well as the event ends the wait early if the thread dies before it
    // can signal.
    HANDLE handles[] = {m_hShown.Get(), m_hThread.Get()};
    WaitForMultipleObjects(2, handles, FALSE, 15000);
    return m_bLoaded;
}

DWORD WINAPI AlertThread::Run(void *pv)
{
    static_cast<AlertThread *>(pv)->Body();
    return 0;
}

void AlertThread::Body()
{
    const std::string path = TessaranPath();
    ravelgate::ScopedLibrary hLibrary(LoadLibraryA(path.c_str()));
    auto pfnInit = reinterpret_cast<PFN_InitTessaran>(
        reinterpret_cast<void *>(hLibrary ? GetProcAddress(hLibrary.Get(), "InitTessaran") : nullptr));
    auto pfnShow = reinterpret_cast<PFN_ShowAlertWindow>(
        reinterpret_cast<void *>(hLibrary ? GetProcAddress(hLibrary.Get(), "ShowAlertWindow") : nullptr));
    // m_bLoaded stays false here, which makes Start return false, and the event is still set so
    // that Start does not sit out its 15 seconds.
    if (!pfnInit || !pfnShow) {
        hLibrary.Reset();
        SetEvent(m_hShown.Get());
        return;
    }
    m_bLoaded = true;

    // The descriptor and its texts in storage the thread overwrites at once.
    std::vector<std::vector<char>> texts;
    auto keep = [&texts](const std::string &s) {
        texts.emplace_back(s.begin(), s.end());
        texts.back().push_back('\0');
        return texts.back().data();
    };
    // Room for the three texts and one per button, 6 for the standard alert, so the outer vector
    // does not reallocate while pointers into its elements are in use.
    texts.reserve(3 + m_values.buttons.size());
    // One spare, zeroed entry keeps data() non-null even when there are no buttons.
    std::vector<SlideAlertButton> buttons(m_values.buttons.size() + 1);
    for (size_t i = 0; i < m_values.buttons.size(); ++i) {
        buttons[i].hIcon = m_values.buttons[i].hIcon;
        buttons[i].pszText = keep(m_values.buttons[i].text);
        buttons[i].nCommand = m_values.buttons[i].nCommand;
    }
    SlideAlertInfo info = {};
    info.nWidth = m_values.nWidth;
    info.nStyle = m_values.nStyle;
    info.hPicture = m_values.hPicture;
    info.hLargeIcon = m_values.hLargeIcon;
    info.pszFirstText = m_values.bNullTexts ? nullptr : keep(m_values.title);
    info.pszMessage = m_values.bNullTexts ? nullptr : keep(m_values.message);
    info.pszSecondText = m_values.bNullTexts ? nullptr : keep(m_values.secondText);
    // With three buttons, -1 gives a count of 3, while 0 or 5 is passed on as it stands, so a test
    // can make the count disagree with the array.
    info.nButtons = m_values.nButtonCount != -1 ? m_values.nButtonCount : static_cast<LONG>(m_values.buttons.size());
    info.pButtons = m_values.bNullButtons ? nullptr : buttons.data();

    m_nInitResult = m_values.bSkipInit ? 0 : pfnInit();
    m_nShowResult = pfnShow(m_values.bNullDescriptor ? nullptr : &info,
                            m_values.bNullCallback ? nullptr : ModuleLikeCallback, m_values.nCallerValue);

    // Whatever the library shows must be its own copy from here on.
    for (auto &text : texts)
        std::memset(text.data(), 'Z', text.size() - 1);
    for (auto &button : buttons) {
        button.nCommand = -7;
        button.hIcon = nullptr;
    }
    std::memset(&info, 0xA5, sizeof info);

    // Class name and module are taken while the window exists, since they can't be asked for
    // later. All of this precedes SetEvent, so it is in place when Start wakes.
    if (m_nShowResult == 0) {
        std::vector<HWND> windows = ThreadWindows(GetCurrentThreadId());
        m_hFirstWindow = windows.empty() ? nullptr : windows.front();
        if (m_hFirstWindow) {
            m_className = ClassOf(m_hFirstWindow);
            m_hClassModule = reinterpret_cast<HINSTANCE>(GetClassLongPtrA(m_hFirstWindow, GCLP_HMODULE));
        }
    }
    SetEvent(m_hShown.Get());

    if (m_nShowResult == 0) {
        MSG msg;
        BOOL bGot;
        // GetMessage returns 0 for WM_QUIT and -1 on error; testing for nonzero alone would spin
        // on an error.
        while ((bGot = GetMessageA(&msg, nullptr, 0, 0)) != 0 && bGot != -1) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        m_nQuitCode = bGot == 0 ? static_cast<LONG>(msg.wParam) : -1;
    }

    // As the module does: the library goes right after the loop. Anything
    // of it still running would now fault or show up here.
    hLibrary.Reset();
    // The handle is null only if no other reference keeps the DLL loaded.
    m_bUnloaded = GetModuleHandleA(path.c_str()) == nullptr;
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    // The saved module handle serves only as a key for the lookup here, as the DLL may be gone.
    m_bClassAfter = !m_className.empty() && GetClassInfoExA(m_hClassModule, m_className.c_str(), &wc);
    const DWORD tEnd = GetTickCount() + 500;
    MSG msg;
    while (GetTickCount() < tEnd) {
        // A timer left behind by the library still delivers WM_TIMER to this thread. It is counted
        // before dispatch, because dispatching may call a timer procedure in the unloaded code.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_TIMER)
                ++m_nTimersAfter;
            DispatchMessageA(&msg);
        }
        Sleep(10);
    }
    m_nWindowsAfter = static_cast<int>(ThreadWindows(GetCurrentThreadId()).size());
    // Asked on the thread itself, since Windows destroys a thread's windows when it ends and the
    // answer would then be false in any case.
    m_bFirstWindowAfter = m_hFirstWindow && IsWindow(m_hFirstWindow);
}

// Looks at least once, even with a time-out of 0. The unsigned difference holds across a tick
// wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
HWND AlertThread::WaitForWindow(DWORD dwTimeoutMs) const
{
    const DWORD tStart = GetTickCount();
    do {
        std::vector<HWND> windows = ThreadWindows(m_dwThreadId);
        if (!windows.empty())
            return windows.front();
        Sleep(10);
    } while (GetTickCount() - tStart < dwTimeoutMs);
    return nullptr;
}

void AlertThread::PostQuit(LONG nCode) const
{
    PostThreadMessageA(m_dwThreadId, WM_QUIT, static_cast<WPARAM>(nCode), 0);
}

// A thread that was never started counts as ended. After a time-out a second wait of the same
// length follows, so the default can take 30 seconds, and the result is false even if the thread
// ends in that second wait.
bool AlertThread::Join(DWORD dwTimeoutMs)
{
    if (!m_hThread)
        return true;
    if (WaitForSingleObject(m_hThread.Get(), dwTimeoutMs) == WAIT_OBJECT_0)
        return true;
    PostQuit(-1); // let it end so that the process can go on
    WaitForSingleObject(m_hThread.Get(), dwTimeoutMs);
    return false;
}

std::vector<CallbackCall> AlertThread::Calls() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls;
}

void AlertThread::RecordCall(LONG nCode, LONG nValue)
{
    // False for a call made while ShowAlertWindow is still running, since the first window is
    // noted only after it returns.
    const bool bAlive = m_hFirstWindow && IsWindow(m_hFirstWindow);
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.push_back({nCode, nValue, GetCurrentThreadId(), bAlive});
}

std::vector<HWND> ThreadWindows(DWORD dwThreadId)
{
    std::vector<HWND> windows;
    EnumThreadWindows(dwThreadId, CollectVisible, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

// The time-outs keep a hung alert thread from blocking the test, and the marker text tells no
// answer from an empty caption. Lengths leave out the terminator: "Stop" reports 4, gets a buffer
// of 5 and copies 4.
std::string WindowText(HWND hWnd)
{
    DWORD_PTR nLength = 0;
    if (!SendMessageTimeoutA(hWnd, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 5000, &nLength))
        return "<no answer>";
    std::vector<char> buffer(nLength + 1, '\0');
    DWORD_PTR nCopied = 0;
    SendMessageTimeoutA(hWnd, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()), SMTO_NORMAL, 5000,
                        &nCopied);
    return std::string(buffer.data(), nCopied);
}

AlertView Inspect(HWND hWnd)
{
    AlertView view;
    view.hWnd = hWnd;
    GetWindowRect(hWnd, &view.rc);
    view.nStyle = GetWindowLongA(hWnd, GWL_STYLE);
    view.nExStyle = GetWindowLongA(hWnd, GWL_EXSTYLE);
    std::vector<HWND> children;
    EnumChildWindows(hWnd, CollectChild, reinterpret_cast<LPARAM>(&children));
    for (HWND hChild : children) {
        ControlView control;
        control.hWnd = hChild;
        control.className = ClassOf(hChild);
        control.text = WindowText(hChild);
        GetWindowRect(hChild, &control.rc);
        // Window class names are not case-sensitive, hence the comparison without case. Children
        // of other classes are left out of the view.
        if (lstrcmpiA(control.className.c_str(), "Static") == 0)
            view.texts.push_back(control);
        else if (lstrcmpiA(control.className.c_str(), "Button") == 0)
            view.buttons.push_back(control);
    }
    SortByTop(&view.texts);
    SortByTop(&view.buttons);
    return view;
}

RECT WorkArea()
{
    RECT rc = {};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &rc, 0);
    return rc;
}

// The bottom edge alone is not enough, as a window may just be passing it. Five repeats of the
// same rectangle are needed after the first reading, about 100 ms of rest at 20 ms a step. A
// window that vanishes ends the wait with false.
bool WaitUntilSettled(HWND hWnd, DWORD dwTimeoutMs)
{
    const RECT rcWork = WorkArea();
    const DWORD tStart = GetTickCount();
    RECT rcLast = {};
    int nSame = 0;
    while (GetTickCount() - tStart < dwTimeoutMs) {
        RECT rc;
        if (!GetWindowRect(hWnd, &rc))
            return false;
        nSame = EqualRect(&rc, &rcLast) ? nSame + 1 : 0;
        rcLast = rc;
        if (rc.bottom == rcWork.bottom && nSame >= 5)
            return true;
        Sleep(20);
    }
    return false;
}

// True means that the button's thread handled the message within 5 seconds, not that the alert
// accepted the command.
bool ClickButton(HWND hButton)
{
    DWORD_PTR nResult = 0;
    return SendMessageTimeoutA(hButton, BM_CLICK, 0, 0, SMTO_NORMAL, 5000, &nResult) != 0;
}

// The press lands on whatever window is topmost at the button's centre, so a covered button is not
// hit. True says only that both events were injected; the target handles them later on its own
// thread.
bool MouseClick(HWND hButton)
{
    RECT rc;
    if (!GetWindowRect(hButton, &rc))
        return false;
    const int x = (rc.left + rc.right) / 2;
    const int y = (rc.top + rc.bottom) / 2;
    if (!SetCursorPos(x, y))
        return false;
    INPUT inputs[2] = {};
    inputs[0].type = INPUT_MOUSE;
    inputs[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    inputs[1].type = INPUT_MOUSE;
    inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    Sleep(50);
    if (SendInput(1, &inputs[0], sizeof(INPUT)) != 1)
        return false;
    Sleep(50);
    return SendInput(1, &inputs[1], sizeof(INPUT)) == 1;
}

// Returns an empty vector for an empty rectangle and also when a GDI object can't be made.
std::vector<COLORREF> CaptureScreen(const RECT &rc)
{
    const int cx = rc.right - rc.left;
    const int cy = rc.bottom - rc.top;
    std::vector<COLORREF> pixels;
    if (cx <= 0 || cy <= 0)
        return pixels;
    BITMAPINFO bmi = {};
    bmi.bmiHeader.biSize = sizeof bmi.bmiHeader;
    bmi.bmiHeader.biWidth = cx;
    bmi.bmiHeader.biHeight = -cy; // top-down
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    void *pBits = nullptr;
    HDC hScreen = GetDC(nullptr);
    HBITMAP hDib = CreateDIBSection(hScreen, &bmi, DIB_RGB_COLORS, &pBits, nullptr, 0);
    HDC hdc = CreateCompatibleDC(hScreen);
    if (hDib && hdc && pBits) {
        HGDIOBJ hOld = SelectObject(hdc, hDib);
        BitBlt(hdc, 0, 0, cx, cy, hScreen, rc.left, rc.top, SRCCOPY);
        // GDI may batch the blit; without the flush the bits could be read before the copy has
        // reached them.
        GdiFlush();
        const DWORD *pRow = static_cast<const DWORD *>(pBits);
        pixels.resize(static_cast<size_t>(cx) * cy);
        for (size_t i = 0; i < pixels.size(); ++i) {
            // DIB pixels hold blue in the low byte, COLORREF holds red there: 0x00129C3A turns
            // into 0x003A9C12. At 32 bits a pixel the rows have no padding, so one running index
            // covers the image.
            const DWORD v = pRow[i]; // 0x00RRGGBB
            pixels[i] = RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
        }
        SelectObject(hdc, hOld);
    }
    if (hdc)
        DeleteDC(hdc);
    if (hDib)
        DeleteObject(hDib);
    ReleaseDC(nullptr, hScreen);
    return pixels;
}

// rcWithin is relative to the captured image, not to the screen, and is clipped to it. With 200
// pixels in rows of 20 there are 10 rows, so left -5, top 8, right 3, bottom 30 examines columns 0
// to 2 of rows 8 and 9, six pixels. Only exact matches count.
int CountColour(const std::vector<COLORREF> &pixels, int cxRow, const RECT &rcWithin, COLORREF cr)
{
    int nCount = 0;
    if (cxRow <= 0)
        return 0;
    const int cyRows = static_cast<int>(pixels.size()) / cxRow;
    for (int y = rcWithin.top < 0 ? 0 : rcWithin.top; y < rcWithin.bottom && y < cyRows; ++y)
        for (int x = rcWithin.left < 0 ? 0 : rcWithin.left; x < rcWithin.right && x < cxRow; ++x)
            if (pixels[static_cast<size_t>(y) * cxRow + x] == cr)
                ++nCount;
    return nCount;
}

std::string LocatorKeySnapshot::ClassKey()
{
    return std::string("CLSID\\") + RAVELGATE_UI_LIBRARY_LOCATOR_TEXT;
}

std::string LocatorKeySnapshot::ServerKey()
{
    return ClassKey() + "\\InprocServer32";
}

bool LocatorKeySnapshot::ReadServer(std::string *pPath)
{
    ravelgate::ScopedRegistryKey regKey;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, ServerKey().c_str(), 0, KEY_QUERY_VALUE, regKey.Receive()) != ERROR_SUCCESS)
        return false;
    char szValue[1024] = {};
    // The last byte is held back and stays zero, so a value stored without its terminator still
    // ends inside the buffer.
    DWORD cbValue = sizeof szValue - 1;
    const LONG nError =
        RegQueryValueExA(regKey.Get(), nullptr, nullptr, nullptr, reinterpret_cast<BYTE *>(szValue), &cbValue);
    regKey.Reset();
    if (nError != ERROR_SUCCESS)
        return false;
    *pPath = szValue;
    return true;
}

bool LocatorKeySnapshot::WriteServer(const std::string &path)
{
    ravelgate::ScopedRegistryKey regKey;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, ServerKey().c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, regKey.Receive(),
                        nullptr) != ERROR_SUCCESS)
        return false;
    // The size of a REG_SZ value includes the terminator, hence the extra byte.
    const LONG nError = RegSetValueExA(regKey.Get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(path.c_str()),
                                       static_cast<DWORD>(path.size() + 1));
    regKey.Reset();
    return nError == ERROR_SUCCESS;
}

void LocatorKeySnapshot::RemoveAll()
{
    // RegDeleteKey refuses a key that has subkeys, so these go before the class key. Subkeys that
    // do not exist just fail, and the results are ignored.
    for (const char *pszSubkey : {"\\InprocServer32", "\\LocalServer32", "\\TestExtra"})
        RegDeleteKeyA(HKEY_CLASSES_ROOT, (ClassKey() + pszSubkey).c_str());
    RegDeleteKeyA(HKEY_CLASSES_ROOT, ClassKey().c_str());
}

LocatorKeySnapshot::LocatorKeySnapshot()
{
    m_bHadValue = ReadServer(&m_value);
}

LocatorKeySnapshot::~LocatorKeySnapshot()
{
    // Clears what a test left behind before writing. If no value was found at the start, nothing
    // is written back.
    RemoveAll();
    if (m_bHadValue)
        WriteServer(m_value);
}

} // namespace uitest
