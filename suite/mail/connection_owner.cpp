#include "suite/mail/connection_owner.h"

#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <tlhelp32.h>

#include <cstring>
#include <vector>

#include "support/unique_resource.h"

namespace ravelmail {

namespace {

using PFN_GetExtendedTcpTable = DWORD(WINAPI *)(PVOID, PDWORD, BOOL, ULONG, TCP_TABLE_CLASS, ULONG);

// The table grows between the sizing call and the reading one when
// connections open meanwhile: a few tries, then none.
constexpr int kTableTries = 4;

std::string AddressText(const sockaddr_storage &address)
{
    char szHost[INET6_ADDRSTRLEN] = {};
    USHORT nPort = 0;
    if (address.ss_family == AF_INET) {
        const auto &in4 = reinterpret_cast<const sockaddr_in &>(address);
        const BYTE *p = reinterpret_cast<const BYTE *>(&in4.sin_addr);
        wsprintfA(szHost, "%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
        nPort = ntohs(in4.sin_port);
        return std::string(szHost) + ":" + std::to_string(nPort);
    }
    if (address.ss_family == AF_INET6) {
        sockaddr_in6 in6 = reinterpret_cast<const sockaddr_in6 &>(address);
        nPort = ntohs(in6.sin6_port);
        in6.sin6_port = 0;
        DWORD cchHost = sizeof szHost;
        if (WSAAddressToStringA(reinterpret_cast<sockaddr *>(&in6), sizeof in6, nullptr, szHost, &cchHost) != 0)
            return std::string();
        return "[" + std::string(szHost) + "]:" + std::to_string(nPort);
    }
    return std::string();
}

// The process that owns the end at peer of the connection whose other end
// is local; 0 when the system names none.
DWORD OwningProcess(const sockaddr_storage &peer, const sockaddr_storage &local)
{
    const ravelgate::ScopedLibrary iphlpapi(LoadLibraryA("iphlpapi.dll"));
    if (!iphlpapi)
        return 0;
    const auto pfnTable = reinterpret_cast<PFN_GetExtendedTcpTable>(
        reinterpret_cast<void *>(GetProcAddress(iphlpapi.Get(), "GetExtendedTcpTable")));
    if (!pfnTable)
        return 0;
    const ULONG nFamily = peer.ss_family;
    std::vector<BYTE> table;
    DWORD cbTable = 0;
    DWORD dwStatus = ERROR_INSUFFICIENT_BUFFER;
    for (int nTry = 0; nTry < kTableTries && dwStatus == ERROR_INSUFFICIENT_BUFFER; ++nTry) {
        table.resize(cbTable);
        dwStatus = pfnTable(table.empty() ? nullptr : table.data(), &cbTable, FALSE, nFamily,
                            TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    }
    if (dwStatus != NO_ERROR || table.empty())
        return 0;
    return OwnerInTcpTable(table.data(), peer, local);
}

} // namespace

std::string ProcessName(DWORD dwProcessId)
{
    const ravelgate::ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        return std::string();
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL bMore = Process32First(snapshot.Get(), &entry); bMore; bMore = Process32Next(snapshot.Get(), &entry))
        if (entry.th32ProcessID == dwProcessId)
            return std::string(entry.szExeFile, strnlen(entry.szExeFile, MAX_PATH));
    return std::string();
}

DWORD OwnerInTcpTable(const void *pTable, const sockaddr_storage &peer, const sockaddr_storage &local)
{
    if (!pTable)
        return 0;
    if (peer.ss_family == AF_INET) {
        const auto &p = reinterpret_cast<const sockaddr_in &>(peer);
        const auto &l = reinterpret_cast<const sockaddr_in &>(local);
        const auto *pRows = static_cast<const MIB_TCPTABLE_OWNER_PID *>(pTable);
        for (DWORD i = 0; i < pRows->dwNumEntries; ++i) {
            const MIB_TCPROW_OWNER_PID &row = pRows->table[i];
            if (row.dwLocalAddr == p.sin_addr.s_addr && static_cast<USHORT>(row.dwLocalPort) == p.sin_port &&
                row.dwRemoteAddr == l.sin_addr.s_addr && static_cast<USHORT>(row.dwRemotePort) == l.sin_port)
                return row.dwOwningPid;
        }
    } else if (peer.ss_family == AF_INET6) {
        const auto &p = reinterpret_cast<const sockaddr_in6 &>(peer);
        const auto &l = reinterpret_cast<const sockaddr_in6 &>(local);
        const auto *pRows = static_cast<const MIB_TCP6TABLE_OWNER_PID *>(pTable);
        for (DWORD i = 0; i < pRows->dwNumEntries; ++i) {
            const MIB_TCP6ROW_OWNER_PID &row = pRows->table[i];
            if (std::memcmp(row.ucLocalAddr, &p.sin6_addr, 16) == 0 &&
                static_cast<USHORT>(row.dwLocalPort) == p.sin6_port &&
                std::memcmp(row.ucRemoteAddr, &l.sin6_addr, 16) == 0 &&
                static_cast<USHORT>(row.dwRemotePort) == l.sin6_port)
                return row.dwOwningPid;
        }
    }
    return 0;
}

std::string DescribeMailClient(SOCKET client)
{
    sockaddr_storage peer = {};
    sockaddr_storage local = {};
    int cbPeer = sizeof peer;
    int cbLocal = sizeof local;
    if (getpeername(client, reinterpret_cast<sockaddr *>(&peer), &cbPeer) != 0 ||
        getsockname(client, reinterpret_cast<sockaddr *>(&local), &cbLocal) != 0)
        return std::string();
    const std::string address = AddressText(peer);
    if (address.empty())
        return std::string();
    // The idle process (0) and the system (4) own no client of ours.
    const DWORD dwProcess = OwningProcess(peer, local);
    const std::string name = dwProcess > 4 ? ProcessName(dwProcess) : std::string();
    return (name.empty() ? std::string("a mail client") : name) + " on " + address;
}

} // namespace ravelmail
