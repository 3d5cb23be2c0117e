/*
 * Names the program that listens on a local IPv4 port. It finds the process id in the system's TCP
 * listener table, then looks that id up in a process snapshot. An unknown id gives an empty text,
 * while an unknown name still gives the id alone.
 */
#include "suite/proxy/port_owner.h"

#include <winsock2.h>
#include <iphlpapi.h>
#include <tlhelp32.h>

#include <vector>

#include "support/unique_resource.h"

namespace ravelproxy {

namespace {

using ExtendedTcpTableFunction = DWORD(WINAPI *)(PVOID, PDWORD, BOOL, ULONG, TCP_TABLE_CLASS, ULONG);

// The listener's process id, 0 when none is named.
DWORD ListeningProcess(USHORT nPort)
{
    // The function is looked up at run time, so a system without it gives 0 here and does not stop
    // the program from loading.
    const ravelgate::ScopedLibrary library(LoadLibraryA("iphlpapi.dll"));
    const auto pfnTable = library ? reinterpret_cast<ExtendedTcpTableFunction>(
                                        reinterpret_cast<void *>(GetProcAddress(library.Get(), "GetExtendedTcpTable")))
                                  : nullptr;
    if (!pfnTable)
        return 0;
    std::vector<BYTE> table;
    DWORD cbTable = 0;
    DWORD dwResult = ERROR_INSUFFICIENT_BUFFER;
    // The table may grow between the two calls.
    for (int nTry = 0; nTry < 4 && dwResult == ERROR_INSUFFICIENT_BUFFER; ++nTry) {
        // A call that finds the buffer too small sets cbTable to the size needed. If that is 5000,
        // the next try offers 6024, the extra 1024 leaving room for new rows. After four tries it
        // gives up.
        table.resize(cbTable + 1024);
        cbTable = static_cast<DWORD>(table.size());
        dwResult = pfnTable(table.data(), &cbTable, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
    }
    if (dwResult != NO_ERROR)
        return 0;
    const auto *pTable = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID *>(table.data());
    for (DWORD i = 0; i < pTable->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID &row = pTable->table[i];
        // The table holds addresses in network byte order, so the constants are converted to
        // match.
        const bool bAddress = row.dwLocalAddr == htonl(INADDR_LOOPBACK) || row.dwLocalAddr == htonl(INADDR_ANY);
        // The port sits in the low 16 bits in network order: port 2525 (0x09DD) reads as 0xDD09 on
        // a little-endian machine until ntohs swaps it.
        if (bAddress && ntohs(static_cast<u_short>(row.dwLocalPort)) == nPort)
            return row.dwOwningPid;
    }
    return 0;
}

// The process's program file name, from a snapshot (which needs no access
// to the process itself); empty when it is not found.
std::string ProcessName(DWORD dwProcessId)
{
    const ravelgate::ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        return std::string();
    PROCESSENTRY32 entry = {};
    // Process32First fails unless dwSize is set beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL b = Process32First(snapshot.Get(), &entry); b; b = Process32Next(snapshot.Get(), &entry))
        if (entry.th32ProcessID == dwProcessId)
            return entry.szExeFile;
    return std::string();
}

} // namespace

std::string PortOwner(USHORT nPort)
{
    const DWORD dwProcessId = ListeningProcess(nPort);
    if (dwProcessId == 0)
        return std::string();
    const std::string name = ProcessName(dwProcessId);
    return "PID " + std::to_string(dwProcessId) + (name.empty() ? std::string() : ", " + name);
}

} // namespace ravelproxy
