#include "suite/ui_library/alert_content.h"

namespace tessaran {

namespace {

// A missing text is shown as an empty one.
std::string CopyText(const char *pszText)
{
    return pszText ? std::string(pszText) : std::string();
}

} // namespace

LONG CopyAlertContent(const SlideAlertInfo *pInfo, PFN_AlertQuitCallback pfnQuit, LONG nCallerValue,
                      AlertContent *pContent)
{
    if (!pInfo || !pfnQuit)
        return TessaranBadDescriptor;
    // Another style asks for a presentation this library does not have; the
    // caller is better served by its own fallback than by a guess.
    if (pInfo->nStyle != kSlideInStyle)
        return TessaranBadDescriptor;
    // An alert without a button could never be answered.
    if (pInfo->nButtons < 1 || pInfo->nButtons > kMaxAlertButtons || !pInfo->pButtons)
        return TessaranBadDescriptor;

    pContent->nWidth = pInfo->nWidth;
    pContent->hPicture = pInfo->hPicture;
    pContent->hLargeIcon = pInfo->hLargeIcon;
    pContent->sTitle = CopyText(pInfo->pszFirstText);
    pContent->sMessage = CopyText(pInfo->pszMessage);
    pContent->sSecondText = CopyText(pInfo->pszSecondText);
    pContent->nButtons = pInfo->nButtons;
    for (LONG i = 0; i < pInfo->nButtons; ++i) {
        const SlideAlertButton &button = pInfo->pButtons[i];
        pContent->aButtons[i].hIcon = button.hIcon;
        pContent->aButtons[i].sText = CopyText(button.pszText);
        pContent->aButtons[i].nCommand = button.nCommand;
    }
    pContent->pfnQuit = pfnQuit;
    pContent->nCallerValue = nCallerValue;
    return TessaranOk;
}

} // namespace tessaran
