#include "suite/window_probe/window_report.h"

#include <cstdio>
#include <cstring>

#include "suite/base/json_writer.h"
#include "suite/base/text_conversion.h"

// Texts are ANSI in Wine's code page; anything outside printable ASCII is
// written as \u00XX of its byte (each byte taken as the character of that
// number), which keeps the output valid JSON.
std::string JsonText(const char *psz)
{
    std::wstring bytes;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(psz); *p; ++p)
        bytes += static_cast<wchar_t>(*p);
    return ravelbase::JsonQuoted(bytes);
}

std::string RectJson(const RECT &rc)
{
    char sz[96];
    snprintf(sz, sizeof sz, "[%ld,%ld,%ld,%ld]", rc.left, rc.top, rc.right, rc.bottom);
    return sz;
}

namespace {

// How long the probe waits for a window's thread to answer a message: a
// thread that is busy (starting up, or inside a call of its own) must not
// hold up a listing of every window on the desktop.
constexpr UINT kMessageTimeoutMs = 200;

std::string WindowText(HWND hWnd)
{
    // The text the system keeps for the window, read without a message to
    // its thread (GetWindowText would send one to a window of this process,
    // WM_GETTEXT to any). Buttons, static texts and captions keep theirs
    // there; a control that keeps its own text (an edit box) reads empty.
    wchar_t szWide[4096] = {};
    int cch = InternalGetWindowText(hWnd, szWide, sizeof szWide / sizeof szWide[0]);
    if (cch <= 0)
        return std::string();
    return ravelbase::AnsiFromWide(std::wstring_view(szWide, static_cast<size_t>(cch)));
}

std::string ClassOf(HWND hWnd)
{
    char szClass[256] = {};
    GetClassNameA(hWnd, szClass, sizeof szClass);
    return szClass;
}

struct ChildList
{
    std::string json;
    HWND hParent;
};

BOOL CALLBACK AddChild(HWND hChild, LPARAM lParam)
{
    ChildList *pList = reinterpret_cast<ChildList *>(lParam);
    if (GetParent(hChild) != pList->hParent)
        return TRUE; // grandchildren are reported by their own parent's walk
    RECT rc = {};
    GetWindowRect(hChild, &rc);
    char szHead[128];
    snprintf(szHead, sizeof szHead, "{\"id\":%d,\"visible\":%s,", GetDlgCtrlID(hChild),
             IsWindowVisible(hChild) ? "true" : "false");
    std::string cls = ClassOf(hChild);
    std::string item = szHead;
    item += "\"class\":" + JsonText(cls.c_str()) + ",";
    item += "\"text\":" + JsonText(WindowText(hChild).c_str()) + ",";
    item += "\"rect\":" + RectJson(rc);
    if (_stricmp(cls.c_str(), "Button") == 0) {
        DWORD_PTR nCheck = BST_UNCHECKED;
        // A thread that does not answer in time reports its box as unknown.
        if (SendMessageTimeoutA(hChild, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, kMessageTimeoutMs, &nCheck))
            item += nCheck == BST_CHECKED ? ",\"checked\":true" : ",\"checked\":false";
        else
            item += ",\"checked\":null";
    }
    item += "}";
    if (!pList->json.empty())
        pList->json += ",";
    pList->json += item;
    return TRUE;
}

} // namespace

std::string WindowReport(HWND hWnd)
{
    RECT rc = {};
    GetWindowRect(hWnd, &rc);
    const LONG_PTR nExStyle = GetWindowLongPtrA(hWnd, GWL_EXSTYLE);
    char szHead[160];
    snprintf(szHead, sizeof szHead, "{\"hwnd\":%lu,\"topmost\":%s,\"style\":%lu,",
             static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(hWnd)),
             (nExStyle & WS_EX_TOPMOST) ? "true" : "false",
             static_cast<unsigned long>(GetWindowLongPtrA(hWnd, GWL_STYLE)));
    std::string out = szHead;
    out += "\"class\":" + JsonText(ClassOf(hWnd).c_str()) + ",";
    out += "\"text\":" + JsonText(WindowText(hWnd).c_str()) + ",";
    out += "\"rect\":" + RectJson(rc) + ",";
    ChildList children = {std::string(), hWnd};
    EnumChildWindows(hWnd, AddChild, reinterpret_cast<LPARAM>(&children));
    out += "\"children\":[" + children.json + "]}";
    return out;
}

bool WindowMatches(HWND hWnd, const char *pszCaption, const char *pszClass)
{
    if (!IsWindowVisible(hWnd))
        return false;
    if (pszClass[0] && ClassOf(hWnd) != pszClass)
        return false;
    return pszCaption[0] == '\0' || WindowText(hWnd).find(pszCaption) != std::string::npos;
}
