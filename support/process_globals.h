// What each process that loads the module holds once attached: the
// module's own handle and its resource library. Set by the module's entry
// point, read by every subsystem.
#pragma once

#include <windows.h>

namespace ravelgate {

constexpr int kModulePathCapacity = 261;

extern HINSTANCE ModuleInstance;                  // the module's own handle
extern HMODULE ResourceLibrary;                   // Ravelpack.dll, null when missing
extern char ModuleShortPath[kModulePathCapacity]; // 8.3 path of Ravelpack.dll, "" when missing

} // namespace ravelgate
