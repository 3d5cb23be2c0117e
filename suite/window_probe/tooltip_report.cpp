#include "suite/window_probe/tooltip_report.h"

#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "support/unique_resource.h"
#include "suite/window_probe/window_report.h"
#include "suite/base/text_conversion.h"

namespace {

constexpr UINT kMessageTimeoutMs = 500;
constexpr size_t kTextCapacity = 1024; // characters, more than a balloon's 256

// Memory inside another process, freed with it.
class RemoteBuffer
{
public:
    RemoteBuffer(HANDLE hProcess, size_t cb)
        : m_hProcess(hProcess), m_pv(VirtualAllocEx(hProcess, nullptr, cb, MEM_COMMIT, PAGE_READWRITE))
    {
    }
    ~RemoteBuffer()
    {
        if (m_pv)
            VirtualFreeEx(m_hProcess, m_pv, 0, MEM_RELEASE);
    }
    RemoteBuffer(const RemoteBuffer &) = delete;
    RemoteBuffer &operator=(const RemoteBuffer &) = delete;

    char *Get() const { return static_cast<char *>(m_pv); }
    bool Write(size_t nOffset, const void *pv, size_t cb) const
    {
        return WriteProcessMemory(m_hProcess, Get() + nOffset, pv, cb, nullptr) != FALSE;
    }
    bool Read(size_t nOffset, void *pv, size_t cb) const
    {
        return ReadProcessMemory(m_hProcess, Get() + nOffset, pv, cb, nullptr) != FALSE;
    }

private:
    HANDLE m_hProcess;
    void *m_pv;
};

bool Send(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, DWORD_PTR *pnResult)
{
    return SendMessageTimeoutW(hWnd, uMsg, wParam, lParam, SMTO_ABORTIFHUNG | SMTO_BLOCK, kMessageTimeoutMs,
                               pnResult) != 0;
}

// The layout of the buffer in the tooltip's process.
constexpr size_t kToolOffset = 0;
constexpr size_t kTextOffset = 256;
constexpr size_t kRemoteSize = kTextOffset + kTextCapacity * sizeof(wchar_t);
static_assert(sizeof(TTTOOLINFOW) <= kTextOffset, "the remote layout overlaps");

std::string ToolJson(HWND hTooltip, const RemoteBuffer &remote, WPARAM nIndex)
{
    TTTOOLINFOW info = {};
    info.cbSize = TTTOOLINFOW_V2_SIZE;
    info.lpszText = reinterpret_cast<wchar_t *>(remote.Get() + kTextOffset);
    const wchar_t szEmpty[1] = {};
    DWORD_PTR nResult = 0;
    if (!remote.Write(kToolOffset, &info, sizeof info) || !remote.Write(kTextOffset, szEmpty, sizeof szEmpty) ||
        !Send(hTooltip, TTM_ENUMTOOLSW, nIndex, reinterpret_cast<LPARAM>(remote.Get() + kToolOffset), &nResult) ||
        !nResult || !remote.Read(kToolOffset, &info, sizeof info))
        return std::string();
    // The text on its own: ENUMTOOLS fills in the tool's identity.
    info.lpszText = reinterpret_cast<wchar_t *>(remote.Get() + kTextOffset);
    wchar_t szText[kTextCapacity] = {};
    if (remote.Write(kToolOffset, &info, sizeof info))
        Send(hTooltip, TTM_GETTEXTW, kTextCapacity, reinterpret_cast<LPARAM>(remote.Get() + kToolOffset), &nResult);
    remote.Read(kTextOffset, szText, sizeof szText);
    szText[kTextCapacity - 1] = L'\0';
    char szHead[96];
    snprintf(szHead, sizeof szHead, "{\"owner\":%lu,\"id\":%lu,",
             static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(info.hwnd)), static_cast<unsigned long>(info.uId));
    return szHead + std::string("\"text\":") + JsonText(ravelbase::AnsiFromWide(szText).c_str()) + "}";
}

} // namespace

bool IsTooltipWindow(HWND hWnd)
{
    char szClass[64] = {};
    GetClassNameA(hWnd, szClass, sizeof szClass);
    return _stricmp(szClass, TOOLTIPS_CLASSA) == 0;
}

std::string TooltipReport(HWND hTooltip)
{
    RECT rc = {};
    GetWindowRect(hTooltip, &rc);
    char szHead[160];
    snprintf(szHead, sizeof szHead, "{\"hwnd\":%lu,\"visible\":%s,\"style\":%lu,\"rect\":",
             static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(hTooltip)),
             IsWindowVisible(hTooltip) ? "true" : "false",
             static_cast<unsigned long>(GetWindowLongPtrW(hTooltip, GWL_STYLE)));
    std::string out = szHead + RectJson(rc);

    DWORD dwProcess = 0;
    GetWindowThreadProcessId(hTooltip, &dwProcess);
    ravelgate::ScopedHandle process(
        OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, dwProcess));
    if (!process.Get())
        return out + ",\"error\":\"cannot open its process\"}";
    RemoteBuffer remote(process.Get(), kRemoteSize);
    if (!remote.Get())
        return out + ",\"error\":\"no memory in its process\"}";
    DWORD_PTR nTools = 0;
    Send(hTooltip, TTM_GETTOOLCOUNT, 0, 0, &nTools);
    std::string tools;
    for (DWORD_PTR i = 0; i < nTools && i < 256; ++i) {
        std::string tool = ToolJson(hTooltip, remote, i);
        if (tool.empty())
            continue;
        if (!tools.empty())
            tools += ",";
        tools += tool;
    }
    return out + ",\"tools\":[" + tools + "]}";
}
