// The registration by which the module finds this library: the locator
// class's InprocServer32 names this DLL, and the module loads
// "<that folder>\Tessaran.DLL".
#pragma once

#include <windows.h>

namespace tessaran {

// HKCR\CLSID\<locator>\InprocServer32 (default) = this DLL's full path.
HRESULT RegisterLocator(HMODULE hSelf);

// Removes that key only while it still names this DLL (S_OK); a key that
// names another library is left alone (S_FALSE), as is a missing one.
HRESULT UnregisterLocator(HMODULE hSelf);

} // namespace tessaran
