#include "alerting/auto_mode.h"

#include "support/process_globals.h"
#include "support/text_routines.h"
#include "resources/resource_ids.h"
#include "support/protected_registry.h"

#include <cstring>

namespace ravelgate {

bool IsAutoModeSet()
{
    // A shorter payload lands in the low bytes of the zeroed value.
    DWORD dwValue = 0;
    DWORD dwType = 0;
    DWORD cbValue = sizeof(dwValue);
    DWORD nResult = ReadRegistryValue(HKEY_LOCAL_MACHINE, kAutoModeKeyPath, kAutoModeValueName, &dwType,
                                      reinterpret_cast<BYTE *>(&dwValue), &cbValue, kRegistryFlagProtected);
    return nResult == ERROR_SUCCESS && dwValue == 1;
}

bool SetAutoMode(int bFlag)
{
    const DWORD dwValue = bFlag ? 1 : 0;
    DWORD nResult =
        WriteRegistryValue(HKEY_LOCAL_MACHINE, kAutoModeKeyPath, kAutoModeValueName, REG_DWORD,
                           reinterpret_cast<const BYTE *>(&dwValue), sizeof(dwValue), kRegistryFlagProtected);
    return nResult == ERROR_SUCCESS;
}

int RunAutoModePrompt()
{
    // Without the resource library there is no template to show; a null
    // instance would make the dialog manager look in the host's own image.
    if (!ResourceLibrary)
        return -1;
    INT_PTR nResult = DialogBoxParamA(ResourceLibrary, MAKEINTRESOURCEA(IDD_AUTOMODE_PROMPT), GetDesktopWindow(),
                                      AutoModeDialogProc, 0);
    // A prompt that could not be shown asked nothing: recording it as
    // answered would mean the user is never asked, so it is tried again
    // after the next alert. The caller takes only 1 for a tick.
    if (nResult == -1)
        return -1;
    SetAutoMode(1);
    return static_cast<int>(nResult);
}

size_t AppendWholeCharacters(char *pszText, size_t cbText, const char *pszSecond, UINT nCodePage)
{
    if (cbText == 0)
        return 0;
    size_t nLength = strnlen(pszText, cbText - 1);
    pszText[nLength] = '\0';
    const char *p = pszSecond;
    while (*p) {
        size_t nBytes = CharBytesInCodePage(nCodePage, p);
        if (nLength + nBytes > cbText - 1)
            break;
        memcpy(pszText + nLength, p, nBytes);
        nLength += nBytes;
        p += nBytes;
    }
    pszText[nLength] = '\0';
    return nLength;
}

namespace {

void InitPrompt(HWND hDlg)
{
    HICON hIcon = LoadIconA(nullptr, IDI_INFORMATION);
    if (hIcon)
        SendDlgItemMessageA(hDlg, IDC_AUTOMODE_ICON, STM_SETICON, reinterpret_cast<WPARAM>(hIcon), 0);

    char szText[kAutoModeTextCapacity] = {};
    char szSecond[kAutoModeSecondTextCapacity] = {};
    if (ResourceLibrary) {
        LoadStringA(ResourceLibrary, IDS_AUTOMODE_TEXT_FIRST, szText, sizeof(szText));
        LoadStringA(ResourceLibrary, IDS_AUTOMODE_TEXT_SECOND, szSecond, sizeof(szSecond));
    }
    AppendWholeCharacters(szText, sizeof(szText), szSecond, CP_ACP);
    SetDlgItemTextA(hDlg, IDC_AUTOMODE_TEXT, szText);
}

} // namespace

INT_PTR CALLBACK AutoModeDialogProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg) {
    case WM_INITDIALOG:
        InitPrompt(hDlg);
        return TRUE;
    case WM_COMMAND:
        // Only OK answers: IDCANCEL (Escape, the close box) is swallowed.
        if (LOWORD(wParam) == IDOK) {
            const bool bTicked = SendDlgItemMessageA(hDlg, IDC_AUTOMODE_CHECK, BM_GETCHECK, 0, 0) == BST_CHECKED;
            EndDialog(hDlg, bTicked ? 1 : 0);
        }
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace ravelgate
