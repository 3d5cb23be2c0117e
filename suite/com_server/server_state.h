// What an in-process server keeps per process: its module handle, and the
// count of live objects and locks that decides whether it may be unloaded.
// Each DLL that links this library has its own copy.
#pragma once

#include <windows.h>

namespace comserver {

extern HINSTANCE g_hServerInstance;
void ServerAddRef();
void ServerRelease();
bool ServerCanUnload();

// The server DLL's own path; false when it does not fit MAX_PATH.
bool ServerModulePath(wchar_t (&szPath)[MAX_PATH]);

} // namespace comserver
