// ravelprobe: reports the visible top-level windows of the Wine session as
// JSON lines, or waits until one with a given caption or class appears or
// goes away.
#include "suite/window_probe/tooltip_report.h"
#include "suite/window_probe/window_report.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kUsage[] = "usage: ravelprobe list\n"
                      "       ravelprobe wait [--class NAME] [--gone] CAPTION TIMEOUT_MS\n"
                      "       ravelprobe tips\n"
                      "       ravelprobe close HWND\n"
                      "       ravelprobe --version\n"
                      "\n"
                      "list  prints one JSON object per visible top-level window: handle, class,\n"
                      "      caption, screen rectangle, topmost flag and the child controls.\n"
                      "wait  waits until a visible top-level window whose caption contains\n"
                      "      CAPTION (and whose class is NAME) exists, and prints it; with\n"
                      "      --gone, until none exists.\n"
                      "tips  prints one JSON object per tooltip window, shown or not: its title\n"
                      "      and each tool's owner window and text (the notification area's tips\n"
                      "      and balloons).\n"
                      "close asks a window (a handle from list) to close, as its close box would.\n"
                      "Exit code: 0 done, 1 time-out (close: no such window), 2 usage error.\n";

// The filter and result of one enumeration, passed through EnumWindows as its LPARAM.
struct Search
{
    const char *pszCaption;
    const char *pszClass;
    std::vector<HWND> found;
};

BOOL CALLBACK Collect(HWND hWnd, LPARAM lParam)
{
    Search *pSearch = reinterpret_cast<Search *>(lParam);
    if (WindowMatches(hWnd, pSearch->pszCaption, pSearch->pszClass))
        pSearch->found.push_back(hWnd);
    // TRUE keeps the enumeration going, so every match is gathered, not just the first.
    return TRUE;
}

// An empty caption or class matches anything, but hidden windows never match. EnumWindows returns
// only after the last callback, so the local Search outlives its use.
std::vector<HWND> FindWindows(const char *pszCaption, const char *pszClass)
{
    Search search = {pszCaption, pszClass, {}};
    EnumWindows(Collect, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

int List()
{
    for (HWND hWnd : FindWindows("", ""))
        printf("%s\n", WindowReport(hWnd).c_str());
    return 0;
}

BOOL CALLBACK PrintTooltip(HWND hWnd, LPARAM)
{
    if (IsTooltipWindow(hWnd))
        printf("%s\n", TooltipReport(hWnd).c_str());
    return TRUE;
}

int Tips()
{
    EnumWindows(PrintTooltip, 0);
    return 0;
}

// Takes the arguments after "wait". Options must come before the caption: "--gone Foo 5000" stops
// at i = 1, leaving the two arguments required.
int Wait(int argc, char **argv)
{
    const char *pszClass = "";
    bool bGone = false;
    int i = 0;
    for (; i < argc; ++i) {
        if (strcmp(argv[i], "--class") == 0 && i + 1 < argc)
            pszClass = argv[++i];
        else if (strcmp(argv[i], "--gone") == 0)
            bGone = true;
        else
            break;
    }
    if (argc - i != 2) {
        fputs(kUsage, stderr);
        return 2;
    }
    const char *pszCaption = argv[i];
    // Text that is not a number gives 0, which still allows one look, because the windows are
    // checked before the clock.
    const DWORD dwTimeout = static_cast<DWORD>(strtoul(argv[i + 1], nullptr, 10));
    const DWORD dwStart = GetTickCount();
    for (;;) {
        std::vector<HWND> found = FindWindows(pszCaption, pszClass);
        if (bGone && found.empty())
            return 0;
        if (!bGone && !found.empty()) {
            printf("%s\n", WindowReport(found.front()).c_str());
            return 0;
        }
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
        // 32 ms.
        if (GetTickCount() - dwStart >= dwTimeout)
            return 1;
        // The pause spares the processor; a time-out may therefore be noticed some 50 ms late.
        Sleep(50);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && strcmp(argv[1], "list") == 0 && argc == 2)
        return List();
    if (argc == 3 && strcmp(argv[1], "close") == 0) {
        HWND hWnd = reinterpret_cast<HWND>(static_cast<UINT_PTR>(strtoul(argv[2], nullptr, 10)));
        return IsWindow(hWnd) && PostMessageA(hWnd, WM_SYSCOMMAND, SC_CLOSE, 0) ? 0 : 1;
    }
    if (argc == 2 && strcmp(argv[1], "tips") == 0)
        return Tips();
    if (argc >= 2 && strcmp(argv[1], "wait") == 0)
        return Wait(argc - 2, argv + 2);
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        puts("ravelprobe " RAVELGATE_VERSION);
        return 0;
    }
    fputs(kUsage, argc >= 2 && strcmp(argv[1], "--help") == 0 ? stdout : stderr);
    return argc >= 2 && strcmp(argv[1], "--help") == 0 ? 0 : 2;
}
