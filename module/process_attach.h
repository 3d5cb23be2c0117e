// Process attach and detach of the module, as the library entry point runs
// them: the first attach records the module's handle and loads its
// resource library (support/process_globals.h), the last detach gives
// everything back.
#pragma once

#include <windows.h>

namespace ravelgate {

extern volatile LONG AttachCount;

void OnProcessAttach(HINSTANCE hInstance);
void OnProcessDetach();

} // namespace ravelgate
