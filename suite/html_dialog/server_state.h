// What the server keeps per process: its module handle, and the count of
// live objects and locks that decides whether it may be unloaded.
#pragma once

#include <windows.h>

namespace raveldialog {

extern HINSTANCE ServerInstance;
void ServerAddRef();
void ServerRelease();
bool ServerCanUnload();

} // namespace raveldialog
