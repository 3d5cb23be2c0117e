// Process-wide state of the module: one set per process that loads it.
#pragma once

#include <windows.h>

constexpr int ModulePathCapacity = 261;

extern volatile LONG AttachCount;
extern HINSTANCE ModuleInstance;    // the module's own handle
extern HMODULE ResourceLibrary;     // Ravelpack.dll, null when missing
extern char ModuleShortPath[ModulePathCapacity]; // 8.3 path of Ravelpack.dll, "" when missing

// Process attach and detach, as the library entry point runs them.
BOOL OnProcessAttach(HINSTANCE hInstance);
BOOL OnProcessDetach();
