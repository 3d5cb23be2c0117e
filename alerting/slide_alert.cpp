#include "slide_alert.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alerting/alert_layout_file.h"
#include "alerting/message_loop.h"
#include "alerting/worm_alert.h"
#include "support/foreign_call.h"
#include "support/process_globals.h"
#include "support/icon_set.h"
#include "support/text_routines.h"
#include "resources/resource_ids.h"
#include "support/unique_resource.h"

namespace ravelgate {

namespace {

// Bytes including the terminator: a longer resource text is cut to 511 characters.
constexpr int kSlideTextCapacity = 512;
constexpr LONG kSlideAlertStyle = 2;
// Begins with a backslash because it is written over the server path's last one.
constexpr const char *kUiLibraryFileName = "\\" RAVELGATE_UI_LIBRARY_NAME;

struct SlideButtonEntry
{
    UINT nTextId;
    int nIcon;
    LONG nCommand;
};

// A command added here must lie within AlertStop to AlertAllow; AlertQuitCallback refuses any
// other, and the loop would go on waiting.
constexpr SlideButtonEntry kSlideButtons[] = {
    {IDS_SLIDE_BUTTON_STOP, IconStopButton, AlertStop},
    {IDS_SLIDE_BUTTON_DETAILS, IconDetailsButton, AlertDetails},
    {IDS_SLIDE_BUTTON_ALLOW, IconAllowButton, AlertAllow},
};
constexpr LONG kSlideButtonCount = sizeof kSlideButtons / sizeof kSlideButtons[0];

// The button records and their heap texts, freed together.
class ButtonBlock
{
public:
    ButtonBlock() = default;
    ~ButtonBlock() { Reset(); }
    ButtonBlock(const ButtonBlock &) = delete;
    ButtonBlock &operator=(const ButtonBlock &) = delete;

    bool Allocate(LONG nCount)
    {
        Reset();
        // Zeroed, so a block left half filled holds null texts after the failed entry and Reset
        // can still free every one.
        m_pButtons = static_cast<SlideAlertButton *>(std::calloc(nCount, sizeof(SlideAlertButton)));
        m_nCount = m_pButtons ? nCount : 0;
        return m_pButtons != nullptr;
    }
    void Reset()
    {
        if (!m_pButtons)
            return;
        // Only the copied texts are freed; the icon handles are borrowed from IconSet.
        for (LONG i = 0; i < m_nCount; ++i)
            std::free(const_cast<char *>(m_pButtons[i].pszText));
        std::free(m_pButtons);
        // Cleared so that the destructor's Reset, after an explicit one, finds nothing left to
        // free.
        m_pButtons = nullptr;
        m_nCount = 0;
    }
    SlideAlertButton *Get() const { return m_pButtons; }
    LONG Count() const { return m_nCount; }

private:
    SlideAlertButton *m_pButtons = nullptr;
    LONG m_nCount = 0;
};

bool FillButtons(ButtonBlock &buttons)
{
    if (!buttons.Allocate(kSlideButtonCount))
        return false;
    char szText[kSlideTextCapacity];
    for (LONG i = 0; i < kSlideButtonCount; ++i) {
        // A missing resource yields an empty text, which is still copied, so the button stays
        // without a caption and the fill goes on.
        LoadResourceText(ResourceLibrary, kSlideButtons[i].nTextId, szText, sizeof szText);
        SlideAlertButton &button = buttons.Get()[i];
        // Each record needs its own copy, since szText is overwritten on the next pass.
        button.pszText = _strdup(szText);
        if (!button.pszText)
            return false; // the library is never handed a null text
        button.nCommand = kSlideButtons[i].nCommand;
        button.hIcon = static_cast<HICON>(IconSet[kSlideButtons[i].nIcon]);
    }
    return true;
}

// The program that sends goes before the second text, on a line of its
// own, so the person sees who asks even when the message is cut. Without
// the format text (an older resource library) the second text stays.
void ComposeSecondText(const char *pszProgram, char *pszSecondText, size_t cbSecondText)
{
    if (!pszProgram || pszProgram[0] == '\0')
        return;
    char szSender[kSlideTextCapacity];
    if (FormatResourceMessage(ResourceLibrary, szSender, sizeof szSender, MAKEINTRESOURCEA(IDS_SLIDE_SENDER_TEXT),
                              pszProgram) == 0)
        return;
    char szComposed[kSlideTextCapacity];
    const int nComposed = std::snprintf(szComposed, sizeof szComposed, "%s\r\n%s", szSender, pszSecondText);
    if (nComposed < 0 || static_cast<size_t>(nComposed) >= sizeof szComposed)
        return; // never a half line
    std::snprintf(pszSecondText, cbSecondText, "%s", szComposed);
}

} // namespace

bool GetServerPath(const char *pszClsid, char *pszPath, DWORD cbPath)
{
    if (!pszPath || cbPath == 0)
        return false;
    pszPath[0] = '\0';
    if (!pszClsid || pszClsid[0] == '\0')
        return false;

    const size_t nLength = std::strlen(pszClsid);
    const char *pszOpen = pszClsid[0] == '{' ? "" : "{";
    // The empty string was refused above, so nLength - 1 cannot wrap. Each brace is judged by
    // itself: 12AB becomes {12AB}, and {12AB gets only the closing one.
    const char *pszClose = pszClsid[nLength - 1] == '}' ? "" : "}";

    ravelgate::ScopedRegistryKey key;
    // LocalServer32 is tried only when the first key cannot be opened. An InprocServer32 key with
    // an empty default value fails the call instead of moving on.
    for (const char *pszSubkey : {"\\InprocServer32", "\\LocalServer32"}) {
        char szKey[MAX_PATH];
        const int nKey = std::snprintf(szKey, sizeof szKey, "CLSID\\%s%s%s%s", pszOpen, pszClsid, pszClose, pszSubkey);
        // snprintf returns the length it needed, so a result of MAX_PATH or more means the key
        // name was cut and might name another key.
        if (nKey < 0 || static_cast<size_t>(nKey) >= sizeof szKey)
            return false;
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, szKey, 0, KEY_QUERY_VALUE, key.Receive()) == ERROR_SUCCESS)
            break;
        key.Reset();
    }
    if (!key)
        return false;

    // Holds the buffer's size going in and the stored byte count coming out, which includes a
    // terminator only if one was stored.
    DWORD cbData = cbPath;
    const LONG nStatus =
        RegQueryValueExA(key.Get(), nullptr, nullptr, nullptr, reinterpret_cast<BYTE *>(pszPath), &cbData);
    if (nStatus != ERROR_SUCCESS || cbData > cbPath) {
        // Too long or unreadable: no partial path.
        pszPath[0] = '\0';
        return false;
    }
    // A stored value need not end in a zero; one that fills the whole
    // buffer without it is refused rather than cut.
    if (cbData > 0 && pszPath[cbData - 1] != '\0') {
        if (cbData == cbPath) {
            pszPath[0] = '\0';
            return false;
        }
        // With cbPath 261, a value of 260 bytes without a zero gets it at index 260, the last
        // place in the buffer.
        pszPath[cbData] = '\0';
    } else if (cbData == 0) {
        pszPath[0] = '\0';
    }
    return pszPath[0] != '\0';
}

bool ComposeUiLibraryPath(char *pszPath, size_t cbPath)
{
    // Done before the name is written, so the library's name keeps its own case while the folder
    // is lowered.
    CharLowerA(pszPath);
    char *pszBackslash = FindLastBackslash(pszPath);
    if (!pszBackslash)
        return false;
    // A folder so long that the library's name no longer fits is refused
    // rather than cut: a shortened path could name another file.
    const size_t nFolder = static_cast<size_t>(pszBackslash - pszPath);
    // The 1 is for the terminator. The folder c:\suite has 8 characters and \Tessaran.DLL has 13,
    // so 22 bytes are needed and a cbPath of 21 is refused.
    if (nFolder + std::strlen(kUiLibraryFileName) + 1 > cbPath)
        return false;
    std::strcpy(pszBackslash, kUiLibraryFileName);
    return true;
}

HMODULE LocateUiLibrary(PFN_InitTessaran *ppfnInit, PFN_ShowAlertWindow *ppfnShow)
{
    char szPath[kUiLibraryPathCapacity] = {};
    if (!GetServerPath(RAVELGATE_UI_LIBRARY_LOCATOR_TEXT, szPath, sizeof szPath) || szPath[0] == '\0')
        return nullptr;
    if (!ComposeUiLibraryPath(szPath, sizeof szPath))
        return nullptr;

    // Owned from here on, so a missing export unloads the library again on return.
    ravelgate::ScopedLibrary library(LoadLibraryA(szPath));
    if (!library)
        return nullptr;
    auto pfnInit =
        reinterpret_cast<PFN_InitTessaran>(reinterpret_cast<void *>(GetProcAddress(library.Get(), "InitTessaran")));
    auto pfnShow = reinterpret_cast<PFN_ShowAlertWindow>(
        reinterpret_cast<void *>(GetProcAddress(library.Get(), "ShowAlertWindow")));
    if (!pfnInit || !pfnShow)
        return nullptr;
    *ppfnInit = pfnInit;
    *ppfnShow = pfnShow;
    // Ownership passes to the caller, who must free the module once neither export is needed.
    return library.Detach();
}

bool WormAlert::ShowSlideAlert(const char *pszMessage, LONG *pnResult)
{
    *pnResult = AlertNoAnswer;
    bool bAnswered = false;

    ravelgate::ScopedLibrary library;
    AlertLayoutFile layout(kLayoutFileName, kLayoutPageSection);
    ButtonBlock buttons;

    try {
        PFN_InitTessaran pfnInit = nullptr;
        PFN_ShowAlertWindow pfnShow = nullptr;
        library.Attach(LocateUiLibrary(&pfnInit, &pfnShow));
        if (library && ravelgate::CallForeign([&] { return pfnInit(); }) == 0) {
            SlideAlertInfo info;
            std::memset(&info, 0, sizeof info);

            if (!layout.ReadWidth(kLayoutLibraryFile, kSlideAlertSection, &m_nSlideWidth, ModuleInstance))
                m_nSlideWidth = kDefaultSlideWidth;
            info.nWidth = m_nSlideWidth;
            info.nStyle = kSlideAlertStyle;

            char szFirstText[kSlideTextCapacity];
            char szSecondText[kSlideTextCapacity];
            if (FillButtons(buttons)) {
                info.nButtons = buttons.Count();
                info.pButtons = buttons.Get();
                info.hPicture = static_cast<HBITMAP>(IconSet[IconPicture]);
                info.hLargeIcon = static_cast<HICON>(IconSet[IconLarge]);
                LoadResourceText(ResourceLibrary, IDS_SLIDE_FIRST_TEXT, szFirstText, sizeof szFirstText);
                info.pszFirstText = szFirstText;
                LoadResourceText(ResourceLibrary, IDS_SLIDE_SECOND_TEXT, szSecondText, sizeof szSecondText);
                ComposeSecondText(m_pEmail ? m_pEmail->pszSendingProgram : nullptr, szSecondText, sizeof szSecondText);
                info.pszSecondText = szSecondText;
                info.pszMessage = pszMessage;

                if (ravelgate::CallForeign([&] { return pfnShow(&info, AlertQuitCallback, 0); }) == 0) {
                    m_bShown = true;
                    *pnResult = RunMessageLoop();
                    bAnswered = *pnResult >= AlertStop && *pnResult <= AlertAllow;
                }
            }
        }
    } catch (const ravelgate::ComponentFault &) {
        throw; // the owners give back the texts, the layout copy and the library
    } catch (...) {
        // A UI library's own C++ exception comes through its call: no answer.
        bAnswered = false;
    }

    // The library goes only after the loop: it must be done with the texts.
    buttons.Reset();
    library.Reset();
    layout.RemoveTempFile();
    return bAnswered;
}

} // namespace ravelgate
