/*
 * Gives the module's shared globals their storage and empty starting values.
 */
#include "support/process_globals.h"

namespace ravelgate {

HINSTANCE ModuleInstance = nullptr;
HMODULE ResourceLibrary = nullptr;
char ModuleShortPath[kModulePathCapacity] = "";

} // namespace ravelgate
