// The proxy's control pipe, server and client over a real pipe of the
// test's own name: commands from the table answered, oversized requests
// refused, the name a lock until the server stops, a client that holds the
// pipe dropped, and an access list of this user and SYSTEM only.
#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "suite/proxy/control_server.h"
#include "support/unique_resource.h"

namespace {

using ravelgate::ScopedHandle;
using ravelgate::ScopedLocalMemory;
using ravelproxy::AskControlPipe;
using ravelproxy::ControlReply;
using ravelproxy::ControlServer;

// The process id keeps two runs of the tests at the same time apart, and the counter keeps apart
// the tests of one run: in process 4242 the first call ends in ".4242.1" and the next in
// ".4242.2". Since a second call names another pipe, a test calls this once and gives the kept
// name to both server and client. The counter has no lock, so call it from the test's thread only.
std::wstring TestPipeName()
{
    static int nNext = 0;
    return L"\\\\.\\pipe\\Ravelgate.Proxy.test." + std::to_wstring(GetCurrentProcessId()) + L"." +
           std::to_wstring(++nNext);
}

// A server with an "echo" command (its arguments back) and a "fail" one.
void AddTestCommands(ControlServer *pServer)
{
    // The arguments become the reply's lines unchanged, so a test can compare what came back with
    // what it sent.
    pServer->AddCommand("echo", [](const std::string &, const std::vector<std::string> &args) {
        ControlReply reply;
        reply.bOk = true;
        reply.lines = args;
        return reply;
    });
    // bOk is left as ControlReply makes it; the table below expects false, so a reply counts as
    // failed until a handler says otherwise.
    pServer->AddCommand("fail", [](const std::string &, const std::vector<std::string> &) {
        ControlReply reply;
        reply.lines.push_back("it did not work");
        return reply;
    });
}

TEST(ControlServer, AnswersFromItsTableAndRefusesWhatItCannotTake)
{
    const std::wstring name = TestPipeName();
    ControlServer server(name);
    AddTestCommands(&server);
    ravelbase::Failure failure;
    // The client's failures are kept apart from the server's, so that a failed assertion prints
    // the code of the side that failed.
    ravelbase::Failure unasked;
    // Open comes first and is enough for the pipe to exist, as the access list test shows by
    // connecting without Start; Start is needed before requests are answered.
    ASSERT_TRUE(server.Open(&failure)) << failure.text;
    ASSERT_TRUE(server.Start(&failure)) << failure.text;

    struct Case
    {
        const char *pszWhat;
        std::string command;
        std::vector<std::string> args;
        bool bOk;
        std::vector<std::string> lines; // empty: only the first is checked below
        // Null means that the whole list of lines is compared; otherwise the first line has to
        // begin with this text.
        const char *pszFirstLineStarts;
    };
    // The order counts: the rows go to one server in turn, so the last one shows that refusing the
    // oversized request did not end the serving. That request is over the bound by its argument
    // alone, whatever the command's name adds.
    const Case cases[] = {
        {"a command with arguments", "echo", {"one", "two words"}, true, {"one", "two words"}, nullptr},
        {"a command that fails", "fail", {}, false, {"it did not work"}, nullptr},
        {"an unknown command", "launch", {}, false, {}, "unknown command: launch"},
        {"a request past the bound",
         "echo",
         {std::string(ravelproxy::kControlMessageLimit + 10, 'x')},
         false,
         {},
         "the request is longer than the pipe takes"},
        {"after the oversized one, the pipe still serves", "echo", {"still here"}, true, {"still here"}, nullptr},
    };
    for (const Case &c : cases) {
        ControlReply reply;
        // True means that a reply came back, not that the command worked. The failing, unknown and
        // oversized rows need true here as well, and show their refusal in reply.bOk.
        ASSERT_TRUE(AskControlPipe(name, c.command, c.args, 5000, &reply, &unasked))
            << c.pszWhat << ": " << unasked.nCode;
        EXPECT_EQ(c.bOk, reply.bOk) << c.pszWhat;
        if (c.pszFirstLineStarts) {
            // An assertion and not an expectation, because the next line reads lines[0].
            ASSERT_FALSE(reply.lines.empty()) << c.pszWhat;
            EXPECT_EQ(0u, reply.lines[0].find(c.pszFirstLineStarts)) << c.pszWhat << ": " << reply.lines[0];
        } else {
            EXPECT_EQ(c.lines, reply.lines) << c.pszWhat;
        }
    }
}

TEST(ControlServer, ALongReplyIsCutToWholeLinesWithinTheBound)
{
    const std::wstring name = TestPipeName();
    ControlServer server(name);
    AddTestCommands(&server);
    ravelbase::Failure failure;
    ASSERT_TRUE(server.Open(&failure) && server.Start(&failure)) << failure.text;
    // Echoed back, 2000 lines of 40 bytes do not fit one reply; sent as one
    // request they do not either, so the reply is made by Answer.
    const std::vector<std::string> lines(2000, std::string(40, 'y'));
    ControlReply reply;
    // Answer takes the request as text and returns the reply as text, so this is the round trip of
    // the pipe without the pipe's bound on the request. The arguments alone are 2000 * 40 = 80000
    // bytes.
    ASSERT_TRUE(ravelproxy::ParseControlReply(server.Answer(ravelproxy::ControlRequestText("echo", lines)), &reply));
    EXPECT_TRUE(reply.bOk);
    // More than two means at least two echoed lines besides the closing notice.
    ASSERT_GT(reply.lines.size(), 2u);
    EXPECT_LT(reply.lines.size(), lines.size());
    EXPECT_EQ("(more lines left out)", reply.lines.back());
    // The parsed reply is written out again with its notice, so the notice has to fit within the
    // bound too.
    EXPECT_LE(ravelproxy::ControlReplyText(reply).size(), ravelproxy::kControlMessageLimit);
    // The last line is the notice, so the loop stops before it. A line cut in its middle would be
    // shorter than the forty characters sent and fail here.
    for (size_t i = 0; i + 1 < reply.lines.size(); ++i)
        ASSERT_EQ(lines[i], reply.lines[i]) << i;
}

TEST(ControlServer, TheNameIsALockUntilTheServerStops)
{
    const std::wstring name = TestPipeName();
    ravelbase::Failure failure;
    ravelbase::Failure unasked;
    {
        // The inner block destroys all three servers before the name is tried again at the end.
        ControlServer first(name);
        AddTestCommands(&first);
        ASSERT_TRUE(first.Open(&failure)) << failure.text;
        ASSERT_TRUE(first.Start(&failure)) << failure.text;

        ControlServer second(name);
        EXPECT_FALSE(second.Open(&failure));
        // Windows gives the first code when a server asks to be the first instance of a name in
        // use, and the second when the name has no instances left; either one means the name is
        // taken.
        EXPECT_TRUE(failure.nCode == ERROR_ACCESS_DENIED || failure.nCode == ERROR_PIPE_BUSY) << failure.nCode;

        ControlReply reply;
        // The refused second server must not have disturbed the first, which still answers.
        EXPECT_TRUE(AskControlPipe(name, "echo", {"first"}, 5000, &reply, &unasked)) << unasked.nCode;
        // Stopped while the thread waits for the next client: still the
        // lock until it is closed.
        first.Stop();
        ControlServer third(name);
        EXPECT_FALSE(third.Open(&failure));
        first.Close();
        EXPECT_FALSE(AskControlPipe(name, "echo", {}, 1000, &reply, &unasked));
        // With the last instance closed the name itself is gone, so the client is told that there
        // is no such file rather than that the pipe is busy.
        EXPECT_EQ(static_cast<unsigned long>(ERROR_FILE_NOT_FOUND), unasked.nCode);
    }
    ControlServer again(name);
    EXPECT_TRUE(again.Open(&failure)) << failure.text;
}

TEST(ControlServer, AClientThatHoldsThePipeIsDroppedAfterItsTime)
{
    const std::wstring name = TestPipeName();
    // The 300 is the time a client may hold this server's pipe, kept small so that the test is
    // short.
    ControlServer server(name, 300);
    AddTestCommands(&server);
    ravelbase::Failure failure;
    ravelbase::Failure unasked;
    ASSERT_TRUE(server.Open(&failure) && server.Start(&failure)) << failure.text;

    // Connected, and then nothing: neither a request nor a close.
    ScopedHandle holder(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder) << GetLastError();
    ControlReply reply;
    // The client's 10000 is far more than the holder's 300, so the holder's time runs out well
    // before this request gives up.
    ASSERT_TRUE(AskControlPipe(name, "echo", {"after the holder"}, 10000, &reply, &unasked)) << unasked.nCode;
    EXPECT_EQ(std::vector<std::string>{"after the holder"}, reply.lines);
    // The holder's end was disconnected.
    DWORD cbWritten = 0;
    // Tried only after the echo has come back, since before that the holder might still be
    // connected. Its handle is still open here; the write fails because the server has dropped the
    // other end.
    EXPECT_FALSE(WriteFile(holder.Get(), "echo", 4, &cbWritten, nullptr));
}

TEST(ControlServer, OnlyThisUserAndSystemMayOpenThePipe)
{
    const std::wstring name = TestPipeName();
    ControlServer server(name);
    ravelbase::Failure failure;
    ASSERT_TRUE(server.Open(&failure)) << failure.text;
    // The access list is read through a client's handle; for a pipe, GENERIC_READ includes the
    // right to read the security descriptor.
    ScopedHandle client(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(client) << GetLastError();
    PACL pDacl = nullptr;
    PSID pOwner = nullptr;
    PSECURITY_DESCRIPTOR pRawDescriptor = nullptr;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              GetSecurityInfo(client.Get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION,
                              &pOwner, nullptr, &pDacl, nullptr, &pRawDescriptor));
    // pDacl and pOwner point into this one block, so it has to live until the last check below.
    const ScopedLocalMemory descriptor(pRawDescriptor);
    ASSERT_NE(nullptr, pDacl) << "a null access list admits everyone";

    HANDLE hRawToken = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hRawToken));
    const ScopedHandle token(hRawToken);
    BYTE user[256];
    DWORD cbUser = sizeof(user);
    ASSERT_TRUE(GetTokenInformation(token.Get(), TokenUser, user, sizeof(user), &cbUser));
    // The SID lies inside the user buffer, so pUser is good only as long as that buffer is.
    const PSID pUser = reinterpret_cast<TOKEN_USER *>(user)->User.Sid;
    BYTE system[SECURITY_MAX_SID_SIZE];
    DWORD cbSystem = sizeof(system);
    BYTE network[SECURITY_MAX_SID_SIZE];
    DWORD cbNetwork = sizeof(network);
    ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &cbSystem));
    ASSERT_TRUE(CreateWellKnownSid(WinNetworkSid, nullptr, network, &cbNetwork));

    EXPECT_TRUE(pOwner && EqualSid(pOwner, pUser));
    bool bUserAllowed = false;
    bool bSystemAllowed = false;
    bool bNetworkDenied = false;
    // Walked in the list's own order, because Windows applies the entries in that order.
    for (DWORD i = 0; i < pDacl->AceCount; ++i) {
        ACE_HEADER *pHeader = nullptr;
        ASSERT_TRUE(GetAce(pDacl, i, reinterpret_cast<void **>(&pHeader)));
        if (pHeader->AceType == ACCESS_DENIED_ACE_TYPE) {
            // The SID is stored in the entry itself, beginning at SidStart, so the address of that
            // field is the SID's.
            PSID pSid = &reinterpret_cast<ACCESS_DENIED_ACE *>(pHeader)->SidStart;
            // Before every entry that allows, or it denies nothing.
            bNetworkDenied = bNetworkDenied || (EqualSid(pSid, network) && !bUserAllowed && !bSystemAllowed);
            continue;
        }
        // Any other type ends the test, as the cast below fits only an entry that allows.
        ASSERT_EQ(ACCESS_ALLOWED_ACE_TYPE, pHeader->AceType) << i;
        PSID pSid = &reinterpret_cast<ACCESS_ALLOWED_ACE *>(pHeader)->SidStart;
        if (EqualSid(pSid, pUser))
            bUserAllowed = true;
        else if (EqualSid(pSid, system))
            bSystemAllowed = true;
        else
            ADD_FAILURE() << "entry " << i << " allows another SID";
    }
    // An empty list would pass the loop without a failure while admitting nobody, so each expected
    // entry has to have been seen.
    EXPECT_TRUE(bUserAllowed);
    EXPECT_TRUE(bSystemAllowed);
    EXPECT_TRUE(bNetworkDenied);
}

} // namespace
