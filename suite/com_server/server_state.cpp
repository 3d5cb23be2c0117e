/*
 * Keeps a use count that any thread may raise or lower, because it changes only through
 * interlocked operations, and reports the server as unloadable when the count is zero.
 */
#include "suite/com_server/server_state.h"

namespace comserver {

// Must be set before ServerModulePath is called: with a null handle Windows gives the path of the
// process's executable, not the DLL's.
HINSTANCE g_hServerInstance = nullptr;

namespace {
volatile LONG g_nServerUsers = 0;
}

void ServerAddRef()
{
    InterlockedIncrement(&g_nServerUsers);
}

void ServerRelease()
{
    InterlockedDecrement(&g_nServerUsers);
}

bool ServerCanUnload()
{
    return g_nServerUsers == 0;
}

bool ServerModulePath(wchar_t (&szPath)[MAX_PATH])
{
    // A path that does not fit is cut and the buffer size returned, so a result of MAX_PATH is
    // refused just as 0 is.
    const DWORD cch = GetModuleFileNameW(g_hServerInstance, szPath, MAX_PATH);
    return cch != 0 && cch < MAX_PATH;
}

} // namespace comserver
