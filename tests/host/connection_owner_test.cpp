// A mail client's loopback connection named as the alert shows it: the
// owning process when the system names it, the address always.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include "suite/mail/connection_owner.h"

#include "common/bin_folder.h"
#include "support/scoped_socket.h"

#include <string>
#include <vector>

using namespace ravelmail;

namespace {

class WinsockScope
{
public:
    WinsockScope()
    {
        WSADATA data;
        m_bStarted = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~WinsockScope()
    {
        if (m_bStarted)
            WSACleanup();
    }
    WinsockScope(const WinsockScope &) = delete;
    WinsockScope &operator=(const WinsockScope &) = delete;
    bool Started() const { return m_bStarted; }

private:
    bool m_bStarted = false;
};

USHORT PortOf(SOCKET s)
{
    sockaddr_storage address = {};
    int cb = sizeof address;
    if (getsockname(s, reinterpret_cast<sockaddr *>(&address), &cb) != 0)
        return 0;
    return ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 &>(address).sin6_port
                                               : reinterpret_cast<sockaddr_in &>(address).sin_port);
}

std::string ThisProgram()
{
    char szPath[MAX_PATH + 1] = {};
    GetModuleFileNameA(nullptr, szPath, MAX_PATH);
    const std::string path = szPath;
    return path.substr(path.find_last_of('\\') + 1);
}

// This process connects to itself over loopback. The address is always
// said; the name only where the system names the owner of the client's
// end (measured on Wine 8 here: it gives every connection's owner as 0,
// so the address form is what a run under Wine sees).
TEST(ConnectionOwner, SaysTheClientsAddressAndNamesItsProcessWhereKnown)
{
    WinsockScope winsock;
    ASSERT_TRUE(winsock.Started());
    const std::string program = ThisProgram();
    struct
    {
        int nFamily;
        const char *pszLoopback;
        const char *pszShown; // the address as shown, before the port
    } cases[] = {{AF_INET, "127.0.0.1", "127.0.0.1"}, {AF_INET6, "::1", "[::1]"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pszLoopback);
        sockaddr_storage address = {};
        int cbAddress = sizeof address;
        ASSERT_EQ(0, WSAStringToAddressA(const_cast<char *>(c.pszLoopback), c.nFamily, nullptr,
                                         reinterpret_cast<sockaddr *>(&address), &cbAddress));
        ravelgate::ScopedSocket listener(socket(c.nFamily, SOCK_STREAM, IPPROTO_TCP));
        ASSERT_TRUE(listener);
        ASSERT_EQ(0, bind(listener.Get(), reinterpret_cast<sockaddr *>(&address), cbAddress));
        ASSERT_EQ(0, listen(listener.Get(), 1));
        const USHORT nServerPort = PortOf(listener.Get());
        if (c.nFamily == AF_INET6)
            reinterpret_cast<sockaddr_in6 &>(address).sin6_port = htons(nServerPort);
        else
            reinterpret_cast<sockaddr_in &>(address).sin_port = htons(nServerPort);

        ravelgate::ScopedSocket client(socket(c.nFamily, SOCK_STREAM, IPPROTO_TCP));
        ASSERT_TRUE(client);
        ASSERT_EQ(0, connect(client.Get(), reinterpret_cast<sockaddr *>(&address), cbAddress));
        ravelgate::ScopedSocket accepted(accept(listener.Get(), nullptr, nullptr));
        ASSERT_TRUE(accepted);

        const std::string where = std::string(" on ") + c.pszShown + ":" + std::to_string(PortOf(client.Get()));
        const std::string described = DescribeMailClient(accepted.Get());
        EXPECT_TRUE(described == program + where || described == "a mail client" + where) << described;
        // The listener has no peer: nothing to name.
        EXPECT_EQ(DescribeMailClient(listener.Get()), "");
    }
}

sockaddr_storage Endpoint4(const char *pszAddress, USHORT nPort)
{
    sockaddr_storage address = {};
    auto &in4 = reinterpret_cast<sockaddr_in &>(address);
    in4.sin_family = AF_INET;
    in4.sin_addr.s_addr = inet_addr(pszAddress);
    in4.sin_port = htons(nPort);
    return address;
}

sockaddr_storage Endpoint6(BYTE bLast, USHORT nPort)
{
    sockaddr_storage address = {};
    auto &in6 = reinterpret_cast<sockaddr_in6 &>(address);
    in6.sin6_family = AF_INET6;
    reinterpret_cast<BYTE *>(&in6.sin6_addr)[15] = bLast;
    in6.sin6_port = htons(nPort);
    return address;
}

// The client's row, not the server's end of the same connection (which
// has the two endpoints the other way round) nor another client's.
TEST(ConnectionOwner, FindsTheRowOfTheClientsOwnEnd)
{
    const USHORT nClient = 54321;
    const USHORT nServer = 2525;
    {
        std::vector<BYTE> table(sizeof(MIB_TCPTABLE_OWNER_PID) + 3 * sizeof(MIB_TCPROW_OWNER_PID));
        auto *pTable = reinterpret_cast<MIB_TCPTABLE_OWNER_PID *>(table.data());
        const struct
        {
            USHORT nLocal;
            USHORT nRemote;
            DWORD dwPid;
        } rows[] = {{nServer, nClient, 100}, {nClient + 1, nServer, 200}, {nClient, nServer, 300}};
        pTable->dwNumEntries = 3;
        for (int i = 0; i < 3; ++i) {
            MIB_TCPROW_OWNER_PID &row = pTable->table[i];
            row.dwState = MIB_TCP_STATE_ESTAB;
            row.dwLocalAddr = inet_addr("127.0.0.1");
            row.dwRemoteAddr = inet_addr("127.0.0.1");
            row.dwLocalPort = htons(rows[i].nLocal);
            row.dwRemotePort = htons(rows[i].nRemote);
            row.dwOwningPid = rows[i].dwPid;
        }
        const sockaddr_storage peer = Endpoint4("127.0.0.1", nClient);
        const sockaddr_storage local = Endpoint4("127.0.0.1", nServer);
        EXPECT_EQ(OwnerInTcpTable(table.data(), peer, local), 300u);
        EXPECT_EQ(OwnerInTcpTable(table.data(), Endpoint4("127.0.0.1", 1), local), 0u) << "no such connection";
    }
    {
        std::vector<BYTE> table(sizeof(MIB_TCP6TABLE_OWNER_PID) + 2 * sizeof(MIB_TCP6ROW_OWNER_PID));
        auto *pTable = reinterpret_cast<MIB_TCP6TABLE_OWNER_PID *>(table.data());
        pTable->dwNumEntries = 2;
        // The server's end first, then the client's.
        for (int i = 0; i < 2; ++i) {
            MIB_TCP6ROW_OWNER_PID &row = pTable->table[i];
            row.dwState = MIB_TCP_STATE_ESTAB;
            row.ucLocalAddr[15] = 1;
            row.ucRemoteAddr[15] = 1;
            row.dwLocalPort = htons(i == 0 ? nServer : nClient);
            row.dwRemotePort = htons(i == 0 ? nClient : nServer);
            row.dwOwningPid = i == 0 ? 100 : 300;
        }
        EXPECT_EQ(OwnerInTcpTable(table.data(), Endpoint6(1, nClient), Endpoint6(1, nServer)), 300u);
        EXPECT_EQ(OwnerInTcpTable(table.data(), Endpoint6(2, nClient), Endpoint6(1, nServer)), 0u) << "another address";
    }
}

TEST(ConnectionOwner, NamesARunningProcessByItsFile)
{
    EXPECT_EQ(ProcessName(GetCurrentProcessId()), ThisProgram());
    EXPECT_EQ(ProcessName(0xFFFFFFF0u), "");
}

} // namespace
