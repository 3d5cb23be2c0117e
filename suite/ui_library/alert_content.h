// The library's own copy of what one alert shows. The caller may reuse its
// descriptor and texts as soon as ShowAlertWindow returns; the images stay
// the caller's, valid until it has heard the answer.
#pragma once

#include <windows.h>

#include <ravelgate/ravelgate.h>

#include <string>

#include "suite/ui_library/ui_library.h"

namespace tessaran {

struct AlertButtonContent
{
    HICON hIcon = nullptr; // 16 x 16, not owned
    std::string sText;
    LONG nCommand = 0;
};

struct AlertContent
{
    LONG nWidth = 0;
    HBITMAP hPicture = nullptr; // not owned
    HICON hLargeIcon = nullptr; // 32 x 32, not owned
    std::string sTitle;
    std::string sMessage;
    std::string sSecondText;
    AlertButtonContent aButtons[kMaxAlertButtons];
    LONG nButtons = 0;
    PFN_AlertQuitCallback pfnQuit = nullptr;
    LONG nCallerValue = 0; // handed back as the callback's second argument
};

// Checks the descriptor and copies it; TessaranOk or TessaranBadDescriptor.
// Throws only std::bad_alloc.
LONG CopyAlertContent(const SlideAlertInfo *pInfo, PFN_AlertQuitCallback pfnQuit, LONG nCallerValue,
                      AlertContent *pContent);

} // namespace tessaran
