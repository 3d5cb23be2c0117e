#include "support/process_globals.h"

HINSTANCE ModuleInstance = nullptr;
HMODULE ResourceLibrary = nullptr;
char ModuleShortPath[kModulePathCapacity] = "";
