// The owner of one Winsock socket, on the same pattern as the handle owners.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include "support/unique_resource.h"

namespace ravelgate {

struct SocketTraits
{
    using Type = SOCKET;
    static Type Empty() noexcept { return INVALID_SOCKET; }
    static bool IsEmpty(Type s) noexcept { return s == INVALID_SOCKET; }
    static bool Close(Type s) noexcept { return closesocket(s) == 0; }
};

using ScopedSocket = UniqueResource<SocketTraits>;

} // namespace ravelgate
