// Shared helpers of the resource library tests: where the libraries lie,
// how the module and the HTML dialog component load them, and owners for
// the GDI and window handles the tests create.
#pragma once

#include <windows.h>

#include <string>

#include "support/gdi_owners.h"

namespace restest {

using ravelgate::ScopedGdiObject;
using ravelgate::ScopedIcon;
using ravelgate::ScopedMemoryDc;
using ravelgate::ScopedWindow;

// Full path of a file beside the test executable (the bin folder).
std::string BinFilePath(const char *pszName);

// Loads a library the way the module loads Ravelpack.dll: by the 8.3 short
// form of its full path, as an ordinary library. Null on failure.
HMODULE LoadLikeModule(const char *pszName);

// Loads a library the way the HTML dialog component opens it: as a data file.
HMODULE LoadAsDataFile(const char *pszName);

// The bytes of a resource, empty when it is missing.
std::string ResourceBytes(HMODULE hModule, const char *pszName, const char *pszType);

// The bytes of a file of the source tree, given relative to its root;
// empty when it cannot be read.
std::string SourceFileBytes(const char *pszRelativePath);

} // namespace restest
