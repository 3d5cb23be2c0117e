// Finding and loading the suite's UI library that draws the slide alert.
#pragma once

#include <windows.h>

#include <ravelgate/ravelgate.h>

namespace ravelgate {

constexpr int kUiLibraryPathCapacity = 261;

// The default value of HKCR\CLSID\{clsid}\InprocServer32, or of
// LocalServer32 when there is no InprocServer32 key. Braces are added when
// missing. True when pszPath (cbPath bytes) holds a non-empty path.
bool GetServerPath(const char *pszClsid, char *pszPath, DWORD cbPath);

// The UI library's path from a registered server path: lower-cased, with
// everything from the last backslash on replaced by "\Tessaran.DLL".
// false when there is no backslash or the result would not fit cbPath bytes.
bool ComposeUiLibraryPath(char *pszPath, size_t cbPath);

// Loads the UI library from the folder of CLSID_UiLibraryLocator's server
// and binds its two exports; null when any step fails.
HMODULE LocateUiLibrary(PFN_InitTessaran *ppfnInit, PFN_ShowAlertWindow *ppfnShow);

} // namespace ravelgate
