// The operating-system test that decides whether named objects get the
// module's access list. Both answers are computed once per process.
#pragma once

#include <windows.h>

namespace ravelgate {

// The stored GetVersionExA result (non-zero: the values are valid); copies
// the stored values to the out-pointers that are not null.
bool QueryOsVersion(DWORD *pdwPlatform, DWORD *pdwMajor, DWORD *pdwMinor, DWORD *pdwBuild);

// 1 on Windows NT 4.0 or later, else 0 (also when the query failed).
bool IsNt4OrLater();

// How often GetVersionExA has been called in this process (0 or 1).
LONG OsVersionQueryCount();

} // namespace ravelgate
