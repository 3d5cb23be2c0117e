/*
 * Counts users with interlocked updates, so concurrent threads lose no change; only an exact zero
 * permits unloading.
 */
#include "server_state.h"

namespace raveldialog {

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

} // namespace raveldialog
