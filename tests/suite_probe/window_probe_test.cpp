// ravelprobe lists every window on the desktop, so one window whose thread
// is busy (starting up, or inside a long call) must not hold it up: its
// texts are read without a message to that thread, and what needs one is
// asked with a time-out.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/child_process.h"

namespace {

constexpr DWORD BusyMs = 20000; // how long the window's thread serves nothing

struct BusyWindow
{
    HANDLE hReady = nullptr;
    HWND hWnd = nullptr;
};

DWORD WINAPI RunBusyWindow(void *pv)
{
    auto *pBusy = static_cast<BusyWindow *>(pv);
    HWND hWnd = CreateWindowExA(0, "STATIC", "Probe test: a busy window", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300,
                                120, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    HWND hBox =
        CreateWindowExA(0, "BUTTON", "Tick me", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 10, 10, 120, 20, hWnd,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(1001)), GetModuleHandleA(nullptr), nullptr);
    SendMessageA(hBox, BM_SETCHECK, BST_CHECKED, 0);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&msg);
    pBusy->hWnd = hWnd;
    SetEvent(pBusy->hReady);
    // Busy: no message is served for a while.
    Sleep(BusyMs);
    DestroyWindow(hWnd);
    return 0;
}

TEST(WindowProbe, ABusyWindowNeitherHoldsUpTheListingNorLosesItsTexts)
{
    BusyWindow busy;
    const ravelgate::ScopedHandle ready(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(ready);
    busy.hReady = ready.Get();
    const ravelgate::ScopedHandle thread(CreateThread(nullptr, 0, RunBusyWindow, &busy, 0, nullptr));
    ASSERT_TRUE(thread);
    ASSERT_EQ(WaitForSingleObject(busy.hReady, 10000), WAIT_OBJECT_0);

    ChildProcess probe;
    ASSERT_TRUE(probe.Start(SiblingPath("ravelprobe.exe"), "list"));
    DWORD dwExitCode = 1;
    std::string output;
    const bool bFinished = probe.Finish(BusyMs + 10000, &dwExitCode, &output);
    // Done while the window's thread still serves nothing.
    const bool bStillBusy = WaitForSingleObject(thread.Get(), 0) == WAIT_TIMEOUT;
    EXPECT_TRUE(bFinished);
    EXPECT_EQ(dwExitCode, 0u);
    EXPECT_TRUE(bStillBusy) << "the listing waited for the busy window's thread";

    size_t nWindow = output.find("\"text\":\"Probe test: a busy window\"");
    EXPECT_NE(nWindow, std::string::npos) << "the busy window's caption was not read:\n" << output;
    size_t nLine = output.find('\n', nWindow);
    std::string line = nWindow == std::string::npos ? std::string() : output.substr(nWindow, nLine - nWindow);
    EXPECT_NE(line.find("\"text\":\"Tick me\""), std::string::npos) << "the box's text was not read: " << line;
    // Its state needs a message its thread does not answer: reported as unknown.
    EXPECT_NE(line.find("\"checked\":null"), std::string::npos) << line;

    WaitForSingleObject(thread.Get(), BusyMs + 10000);
}

} // namespace
