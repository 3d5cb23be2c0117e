// The program at the other end of a mail client's loopback connection, as
// a person should see it named: the system's name for the process that
// owns the client's end, with the address it came from.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string>

namespace ravelmail {

// "name.exe on 127.0.0.1:54321" when the system names the process that
// owns the client's end of the connection (IPv6 as "[::1]:54321"), else
// "a mail client on 127.0.0.1:54321": a client outside the system's view
// (under Wine, a Linux program) has no process to name. Empty when the
// socket has no peer.
std::string DescribeMailClient(SOCKET client);

// The parts, for tests. The owning process of the row whose own end is
// peer and whose far end is local, in a table GetExtendedTcpTable gave for
// peer's family with TCP_TABLE_OWNER_PID_*; 0 when no row is that
// connection (the row of local's own end names the server, not the client).
DWORD OwnerInTcpTable(const void *pTable, const sockaddr_storage &peer, const sockaddr_storage &local);
// The file name the system gives the running process, or empty.
std::string ProcessName(DWORD dwProcessId);

} // namespace ravelmail
