// What Tessaran.DLL answers and the names it uses, shared by its sources.
#pragma once

#include <windows.h>

namespace tessaran {

// Results of InitTessaran and ShowAlertWindow; 0 means done.
enum TessaranResult : LONG
{
    TessaranOk = 0,
    TessaranBadDescriptor = 1, // no descriptor or callback, another style, no usable buttons
    TessaranBusy = 2,          // an alert of this process is on screen already
    TessaranNoWindow = 3,      // the window class or the window could not be made
    TessaranNoMemory = 4
};

// The one presentation this library knows: slide in above the taskbar corner.
constexpr LONG kSlideInStyle = 2;
constexpr LONG kMaxAlertButtons = 3;

constexpr const char *kAlertWindowClass = "TessaranSlideAlert";

extern HINSTANCE g_hLibraryInstance;

} // namespace tessaran
