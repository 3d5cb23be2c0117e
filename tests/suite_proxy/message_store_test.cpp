// The outbox and quarantine folders: what a kept message's file holds, that
// nothing half-written is left under a message's name, and a folder that
// cannot be made.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "suite/proxy/message_spool.h"
#include "suite/proxy/message_store.h"
#include "suite/proxy/stored_message.h"
#include "suite/proxy/stored_relay.h"
#include "support/unique_resource.h"
#include "common/temp_folder.h"

namespace {

using ravelproxy::MessageStore;
using ravelproxy::SmtpMessage;

// Gives bare names, not paths, and leaves out folders, among them "." and "..". A folder that does
// not exist gives an empty list.
std::vector<std::wstring> FilesIn(const std::wstring &folder)
{
    std::vector<std::wstring> files;
    WIN32_FIND_DATAW data;
    const ravelgate::ScopedFindHandle hFind(FindFirstFileW((folder + L"\\*").c_str(), &data));
    if (!hFind)
        return files;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            files.push_back(data.cFileName);
    } while (FindNextFileW(hFind.Get(), &data));
    return files;
}

std::string ReadAll(const std::wstring &path)
{
    // Each character is cut to one byte, so the path has to be plain ASCII.
    std::string narrow(path.begin(), path.end());
    std::ifstream in(narrow, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A message whose data is spooled as the session spools it.
SmtpMessage Message(const std::string &data, std::vector<std::string> recipients = {"a@example.net"})
{
    SmtpMessage message;
    message.recipients = std::move(recipients);
    ravelbase::Failure failure;
    message.spool = ravelproxy::MessageSpool::Create(TempFolder(L"ravelproxy-store-spool"), &failure);
    EXPECT_TRUE(message.spool) << failure.text;
    if (message.spool) {
        message.spool->Append(data);
        message.spool->Finish();
    }
    return message;
}

// The day folder of the messages these tests keep (1700000000 is in it).
const wchar_t kDay[] = L"\\2023-11-14";

TEST(MessageStore, KeepsEachMessageWithItsEnvelopeUnderANameOfItsOwn)
{
    const std::wstring root = TempFolder(L"ravelproxy-store-test");
    const std::wstring folder = root + L"\\nested\\quarantine";
    RemoveTree(folder);
    RemoveDirectoryW((root + L"\\nested").c_str());
    RemoveDirectoryW(root.c_str());

    SmtpMessage message = Message("Subject: hi\r\n\r\n.body\r\n", {"a@example.net", "b@example.net"});
    message.sender = "worm@example.org";
    MessageStore store(folder);
    std::wstring first, second;
    ravelbase::Failure failure;
    ASSERT_TRUE(store.Save(message, 1700000000, "stopped: 5 e-mails within 3 s", &first, &failure)) << failure.nCode;
    ASSERT_TRUE(store.Save(message, 1700000000, "line one\r\nX-Injected: yes", &second, &failure)) << failure.nCode;
    EXPECT_NE(first, second) << "two messages of the same second share a name";

    EXPECT_EQ(ReadAll(first), "X-Ravelgate-Envelope-From: <worm@example.org>\r\n"
                              "X-Ravelgate-Envelope-To: <a@example.net>\r\n"
                              "X-Ravelgate-Envelope-To: <b@example.net>\r\n"
                              "X-Ravelgate-Arrived: Tue, 14 Nov 2023 22:13:20 +0000\r\n"
                              "X-Ravelgate-Note: stopped: 5 e-mails within 3 s\r\n"
                              "X-Ravelgate-Proxy-Fields: X-Ravelgate-Envelope-From, X-Ravelgate-Envelope-To, "
                              "X-Ravelgate-Arrived, X-Ravelgate-Note\r\n"
                              "Subject: hi\r\n\r\n.body\r\n");
    EXPECT_EQ(ReadAll(second).find("X-Injected"), std::string::npos) << "a note with a line break went in";

    EXPECT_TRUE(FilesIn(folder).empty()) << "a message was kept outside its day's folder";
    std::vector<std::wstring> files = FilesIn(folder + kDay);
    EXPECT_EQ(files.size(), 2u);
    for (const std::wstring &file : files) {
        EXPECT_EQ(file.compare(file.size() - 4, 4, L".eml"), 0);
        EXPECT_NE(file[0], L'~') << "a temporary file was left";
    }
    RemoveTree(folder);
    RemoveDirectoryW((root + L"\\nested").c_str());
    RemoveDirectoryW(root.c_str());
}

TEST(MessageStore, AFolderThatCannotBeMadeKeepsNothing)
{
    const std::wstring plain = TempFolder(L"ravelproxy-store-plain-file");
    ASSERT_TRUE(
        ravelgate::ScopedHandle(CreateFileW(plain.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr)));
    MessageStore store(plain + L"\\outbox");
    SmtpMessage message = Message("x\r\n");
    std::wstring path;
    ravelbase::Failure failure;
    EXPECT_FALSE(store.Save(message, 0, "", &path, &failure));
    EXPECT_NE(failure.nCode, 0u);
    EXPECT_TRUE(path.empty());
    DeleteFileW(plain.c_str());
}

// A folder with a bound keeps messages up to it and no further; what the
// user removes makes room again.
TEST(MessageStore, AFolderKeepsNoMoreThanItsBound)
{
    const std::wstring folder = TempFolder(L"ravelproxy-store-bound");
    RemoveTree(folder);
    const SmtpMessage message = Message(std::string(300 * 1024, 'm') + "\r\n");
    MessageStore store(folder, 1024 * 1024);
    std::vector<std::wstring> kept;
    ravelbase::Failure failure;
    for (int i = 0; i < 5; ++i) {
        std::wstring path;
        if (store.Save(message, 1700000000, "", &path, &failure))
            kept.push_back(path);
        else
            EXPECT_EQ(failure.nCode, ravelproxy::kStoreFull);
    }
    EXPECT_EQ(kept.size(), 3u) << "three of 300 KB fit in 1 MB";
    EXPECT_EQ(FilesIn(folder + kDay).size(), 3u) << "nothing half-written is left of the refused ones";
    std::wstring path;
    ASSERT_TRUE(DeleteFileW(kept[0].c_str()));
    EXPECT_TRUE(store.Save(message, 1700000000, "", &path, &failure)) << failure.nCode;
    EXPECT_FALSE(store.Save(message, 1700000000, "", &path, &failure));

    // A message prepared and not committed leaves nothing behind.
    {
        ravelproxy::PendingMessage pending;
        MessageStore unbounded(folder);
        ASSERT_TRUE(unbounded.Prepare(message, 1700000000, "", "", &pending, &failure)) << failure.nCode;
        EXPECT_EQ(FilesIn(folder + kDay).size(), 4u);
    }
    EXPECT_EQ(FilesIn(folder + kDay).size(), 3u);
    RemoveTree(folder);
}

// The bound counts every waiting message, those an earlier version kept in
// the folder itself and those of every day, and none of the other
// subfolders; it is kept as a running count, so what the user deletes is
// seen only when that count says the folder is full.
TEST(MessageStore, TheBoundCountsTheMessagesOfEveryDayAndTheOlderFlatOnes)
{
    const std::wstring folder = TempFolder(L"ravelproxy-store-bound-days");
    RemoveTree(folder);
    const SmtpMessage message = Message(std::string(250 * 1024, 'm') + "\r\n");
    {
        MessageStore unbounded(folder);
        std::wstring path;
        ravelbase::Failure failure;
        ASSERT_TRUE(unbounded.Save(message, 1600000000, "", &path, &failure)) << failure.nCode; // another day
    }
    const std::wstring legacy = folder + L"\\20200101-000000-1-1.eml";
    ASSERT_TRUE(
        CopyFileW((folder + L"\\2020-09-13\\" + FilesIn(folder + L"\\2020-09-13")[0]).c_str(), legacy.c_str(), TRUE));
    // Not waiting, so not counted: a big file being sent and one refused.
    CreateDirectoryW((folder + L"\\sending").c_str(), nullptr);
    ASSERT_TRUE(CopyFileW(legacy.c_str(), (folder + L"\\sending\\x.eml").c_str(), TRUE));

    MessageStore store(folder, 1024 * 1024);
    std::vector<std::wstring> kept;
    ravelbase::Failure failure;
    for (int i = 0; i < 5; ++i) {
        std::wstring path;
        if (store.Save(message, 1700000000, "", &path, &failure))
            kept.push_back(path);
        else
            EXPECT_EQ(failure.nCode, ravelproxy::kStoreFull);
    }
    EXPECT_EQ(kept.size(), 2u) << "two of 250 KB waiting leave room for two more in 1 MB";

    // Deleted behind the store's back: room again at the next save.
    ASSERT_TRUE(DeleteFileW(legacy.c_str()));
    std::wstring path;
    EXPECT_TRUE(store.Save(message, 1700000000, "", &path, &failure)) << failure.nCode;
    EXPECT_FALSE(store.Save(message, 1700000000, "", &path, &failure));
    EXPECT_EQ(failure.nCode, ravelproxy::kStoreFull);
    RemoveTree(folder);
}

// The spool holds a message's data on disk: read back whole, from the
// start, and gone from the folder once nothing holds it.
TEST(MessageSpool, HoldsTheDataInAFileThatGoesByItself)
{
    const std::wstring folder = TempFolder(L"ravelproxy-spool-test");
    RemoveTree(folder);
    ravelbase::Failure failure;
    auto spool = ravelproxy::MessageSpool::Create(folder, &failure);
    ASSERT_TRUE(spool) << failure.text;
    std::string data;
    for (int i = 0; i < 5000; ++i) {
        const std::string line =
            "line " + std::to_string(i) + " " + std::string(static_cast<size_t>(i % 97), 'x') + "\r\n";
        data += line;
        ASSERT_TRUE(spool->Append(line));
    }
    ASSERT_TRUE(spool->Finish());
    EXPECT_EQ(spool->Size(), data.size());
    EXPECT_EQ(spool->ReadAll(), data);
    std::string prefix;
    EXPECT_TRUE(spool->ReadPrefix(70000, &prefix));
    EXPECT_EQ(prefix, data.substr(0, 70000));
    EXPECT_TRUE(spool->ReadPrefix(data.size() + 10, &prefix));
    EXPECT_EQ(prefix, data);
    EXPECT_EQ(FilesIn(folder).size(), 1u);
    // No other program opens a message while it is being judged.
    const std::wstring path = folder + L"\\" + FilesIn(folder)[0];
    EXPECT_FALSE(ravelgate::ScopedHandle(CreateFileW(path.c_str(), GENERIC_READ,
                                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                     OPEN_EXISTING, 0, nullptr)));
    spool.reset();
    EXPECT_TRUE(FilesIn(folder).empty()) << "the spool file outlived its message";
    RemoveTree(folder);
}

// A message shorter than one write never touches the disk: no file (nor
// folder) is made for it, and it reads back the same, whole and by its start.
TEST(MessageSpool, KeepsAShortMessageInMemory)
{
    const std::wstring folder = TempFolder(L"ravelproxy-spool-short");
    RemoveTree(folder);
    ravelbase::Failure failure;
    auto spool = ravelproxy::MessageSpool::Create(folder, &failure);
    ASSERT_TRUE(spool) << failure.text;
    const std::string data = "Subject: short\r\n\r\n" + std::string(2000, 'b') + "\r\n";
    ASSERT_TRUE(spool->Append(data));
    ASSERT_TRUE(spool->Finish());
    EXPECT_EQ(GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES) << "a folder was made for a short message";
    EXPECT_EQ(spool->Size(), data.size());
    EXPECT_EQ(spool->ReadAll(), data);
    std::string prefix;
    EXPECT_TRUE(spool->ReadPrefix(10, &prefix));
    EXPECT_EQ(prefix, data.substr(0, 10));
    EXPECT_TRUE(spool->ReadPrefix(data.size() + 10, &prefix));
    EXPECT_EQ(prefix, data);
    RemoveTree(folder);
}

// What the store writes is what the reader and the stored relay take back:
// the whole envelope (Bcc recipients are in it only), the client's data
// byte for byte, and for the upstream no field of the proxy's but a
// reported message's report line, as the live relay sends it.
TEST(MessageStore, AStoredMessageReadsBackAsItWasTakenAndGoesUpstreamWithoutTheProxysFields)
{
    const std::wstring folder = TempFolder(L"ravelproxy-store-roundtrip");
    RemoveTree(folder);
    const std::string data = "From: me@example.org\r\nTo: a@example.net\r\nSubject: caf\xe9\r\n\r\n.dot\r\nbody\r\n";
    SmtpMessage message = Message(data, {"a@example.net", "bcc1@example.net", "bcc2@example.net"});
    message.sender = "me@example.org";
    const std::string report = "possibly sent by a mass-mailing worm (reported, not stopped; too many recipients)";
    struct Case
    {
        bool bLogin;
        const char *pszNote;
        std::string reportField;
        std::string sender;
    };
    const Case cases[] = {
        {true, "", "", "me@example.org"},
        {false, "stopped as possibly sent by a mass-mailing worm", "", "me@example.org"},
        {true, "", "X-Ravelgate-Report: " + report + "\r\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pszNote);
        message.bAuthenticated = c.bLogin;
        message.sender = c.sender;
        MessageStore store(folder);
        std::wstring path;
        ravelbase::Failure failure;
        ASSERT_TRUE(store.Save(message, 1700000000, c.pszNote, &path, &failure, c.reportField)) << failure.nCode;

        ravelproxy::StoredMessage stored;
        std::string text;
        ASSERT_TRUE(ravelproxy::ReadStoredMessage(path, &stored, &text, &failure)) << failure.text;
        EXPECT_EQ(stored.sender, c.sender);
        EXPECT_EQ(stored.recipients, message.recipients);
        EXPECT_EQ(stored.arrived, "Tue, 14 Nov 2023 22:13:20 +0000");
        EXPECT_EQ(stored.note, c.pszNote);
        EXPECT_EQ(stored.bClientLogin, c.bLogin);
        EXPECT_EQ(stored.report, c.reportField.empty() ? std::string() : report);
        EXPECT_EQ(text.substr(stored.cbHead), data);

        SmtpMessage relayed;
        std::string reportField;
        ASSERT_TRUE(ravelproxy::StoredSmtpMessage(stored, text, folder + L"\\spool", &relayed, &reportField, &failure))
            << failure.text;
        EXPECT_EQ(relayed.sender, c.sender);
        EXPECT_EQ(relayed.recipients, message.recipients);
        EXPECT_EQ(relayed.bAuthenticated, c.bLogin);
        EXPECT_TRUE(relayed.b8BitMime) << "8-bit data went without BODY=8BITMIME";
        EXPECT_EQ(relayed.spool->ReadAll(), data) << "the upstream would get other data";
        EXPECT_EQ(reportField, c.reportField);
        EXPECT_TRUE(DeleteFileW(path.c_str()));
    }
    RemoveDirectoryW((folder + L"\\spool").c_str());
    RemoveTree(folder);
}

// A file that is not the proxy's (no fields, or cut short before their
// end) has no envelope to send it with.
TEST(MessageStore, AFileWithoutTheProxysFieldsHasNoEnvelope)
{
    const char *const texts[] = {
        "Subject: hi\r\n\r\nbody\r\n",
        "X-Ravelgate-Envelope-From: <a@example.org>\r\nX-Ravelgate-Envelope-To: <b@example.net>\r\n",
        "X-Ravelgate-Envelope-To: <b@example.net>\r\nX-Ravelgate-Proxy-Fields: X-Ravelgate-Envelope-To\r\nx\r\n",
        "X-Ravelgate-Envelope-From: <a@example.org>\r\nSubject: x\r\nX-Ravelgate-Proxy-Fields: x\r\n",
    };
    for (const char *pszText : texts) {
        ravelproxy::StoredMessage stored;
        EXPECT_FALSE(ravelproxy::ParseStoredHead(pszText, &stored)) << pszText;
    }
}

TEST(MessageStore, DatesAreWrittenAsMailWritesThem)
{
    // The day of the month has no leading zero: "1 Jan", not "01 Jan".
    EXPECT_EQ(ravelproxy::MailDateUtc(0), "Thu, 1 Jan 1970 00:00:00 +0000");
    // 951782400 is 11016 whole days of 86400 seconds, which lands on the leap day of 2000, a
    // century year that does have one.
    EXPECT_EQ(ravelproxy::MailDateUtc(951782400), "Tue, 29 Feb 2000 00:00:00 +0000");
    // 20811 days and 43199 seconds: one second before noon.
    EXPECT_EQ(ravelproxy::MailDateUtc(1798113599), "Thu, 24 Dec 2026 11:59:59 +0000");
}

} // namespace
