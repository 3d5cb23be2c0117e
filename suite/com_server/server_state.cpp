#include "server_state.h"

namespace comserver {

HINSTANCE ServerInstance = nullptr;

namespace {
volatile LONG ServerUsers = 0;
}

void ServerAddRef()
{
    InterlockedIncrement(&ServerUsers);
}

void ServerRelease()
{
    InterlockedDecrement(&ServerUsers);
}

bool ServerCanUnload()
{
    return ServerUsers == 0;
}

bool ServerModulePath(wchar_t (&szPath)[MAX_PATH])
{
    const DWORD cch = GetModuleFileNameW(ServerInstance, szPath, MAX_PATH);
    return cch != 0 && cch < MAX_PATH;
}

} // namespace comserver
