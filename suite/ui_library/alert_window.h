// The slide alert's window: one per process, created on the caller's thread
// and served by that thread's message loop, which also hears the answer.
#pragma once

#include <windows.h>

#include <memory>

#include "suite/ui_library/alert_content.h"

namespace tessaran {

// TessaranOk once the window class is registered.
LONG RegisterAlertClass();
void UnregisterAlertClass();

// Shows the content as this process's alert, sliding in or at once;
// TessaranOk, TessaranBusy or TessaranNoWindow.
LONG OpenAlert(std::unique_ptr<AlertContent> pContent, bool bSlide);

// The library is being unloaded with an alert still up (its caller's loop
// was ended by someone else): nothing may be left that calls into it.
void DiscardAlertForUnload();

} // namespace tessaran
