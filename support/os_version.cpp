/*
 * Asks Windows for its version once per process, on the first call, and answers later calls from
 * the stored record. IsNt4OrLater keeps its own answer behind a second flag and fills it through
 * QueryOsVersion, so g_versionOnce runs inside g_ntOnce. The two flags must stay separate: an
 * initialiser that ran its own OnceFlag again would wait for itself forever.
 */
#include "os_version.h"

#include "once_flag.h"

namespace ravelgate {

namespace {

struct OsVersionRecord
{
    BOOL bResult = FALSE;
    DWORD dwPlatform = 0;
    DWORD dwMajor = 0;
    DWORD dwMinor = 0;
    DWORD dwBuild = 0;
};

OsVersionRecord g_version;
OnceFlag g_versionOnce;
volatile LONG g_nVersionQueries = 0;

bool g_bNt4OrLater = false;
OnceFlag g_ntOnce;

} // namespace

bool QueryOsVersion(DWORD *pdwPlatform, DWORD *pdwMajor, DWORD *pdwMinor, DWORD *pdwBuild)
{
    g_versionOnce.Run([] {
        OSVERSIONINFOA info = {};
        info.dwOSVersionInfoSize = sizeof(info); // 148
        InterlockedIncrement(&g_nVersionQueries);
        g_version.bResult = GetVersionExA(&info);
        if (g_version.bResult) {
            g_version.dwPlatform = info.dwPlatformId;
            g_version.dwMajor = info.dwMajorVersion;
            g_version.dwMinor = info.dwMinorVersion;
            g_version.dwBuild = info.dwBuildNumber;
        }
    });
    // After a failed query these copies are zeros, because the record is filled only on success.
    if (pdwPlatform)
        *pdwPlatform = g_version.dwPlatform;
    if (pdwMajor)
        *pdwMajor = g_version.dwMajor;
    if (pdwMinor)
        *pdwMinor = g_version.dwMinor;
    if (pdwBuild)
        *pdwBuild = g_version.dwBuild;
    return g_version.bResult != FALSE;
}

bool IsNt4OrLater()
{
    g_ntOnce.Run([] {
        DWORD dwPlatform = 0, dwMajor = 0, dwMinor = 0, dwBuild = 0;
        const bool bOk = QueryOsVersion(&dwPlatform, &dwMajor, &dwMinor, &dwBuild);
        // The platform test is needed beside the number: Windows 98 reports major version 4 too,
        // but is not NT.
        g_bNt4OrLater = bOk && dwPlatform == VER_PLATFORM_WIN32_NT && dwMajor >= 4;
    });
    return g_bNt4OrLater;
}

LONG OsVersionQueryCount()
{
    return g_nVersionQueries;
}

} // namespace ravelgate
