// Listening sockets on the loopback address only, for the servers that are
// for this computer's own programs (the alert page's server, the mail
// proxy). Non-blocking, and exclusive, so nobody else can take the port
// over while it is ours.
#pragma once

#include "support/scoped_socket.h"

namespace ravelgate {

inline bool SetNonBlocking(SOCKET s)
{
    u_long nOn = 1;
    return ioctlsocket(s, FIONBIO, &nOn) == 0;
}

// 127.0.0.1:nPort (0: the system picks one); the port it got. 0 on success,
// else the Winsock error code.
inline int ListenOnLoopback(USHORT nPort, ScopedSocket *pListener, USHORT *pnBoundPort)
{
    ScopedSocket listener(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!listener)
        return WSAGetLastError();
    BOOL bExclusive = TRUE;
    setsockopt(listener.Get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&bExclusive),
               sizeof(bExclusive));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(nPort);
    int cbAddress = sizeof(address);
    if (bind(listener.Get(), reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0 ||
        listen(listener.Get(), SOMAXCONN) != 0 ||
        getsockname(listener.Get(), reinterpret_cast<sockaddr *>(&address), &cbAddress) != 0 ||
        !SetNonBlocking(listener.Get()))
        return WSAGetLastError();
    *pnBoundPort = ntohs(address.sin_port);
    *pListener = std::move(listener);
    return 0;
}

} // namespace ravelgate
