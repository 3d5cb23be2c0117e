// The outbox and quarantine folders: what a kept message's file holds, that
// nothing half-written is left under a message's name, and a folder that
// cannot be made.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "message_store.h"
#include "support/unique_resource.h"

namespace {

using ravelproxy::MessageStore;
using ravelproxy::SmtpMessage;

std::wstring TempFolder(const wchar_t *pszName)
{
    wchar_t szTemp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, szTemp);
    // GetTempPathW ends its result with a backslash, so the name is added directly.
    return std::wstring(szTemp) + pszName;
}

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

// Takes only the files directly inside and then the folder. A folder with subfolders stays, so the
// test below removes its levels from the inside out.
void RemoveTree(const std::wstring &folder)
{
    for (const std::wstring &file : FilesIn(folder))
        DeleteFileW((folder + L"\\" + file).c_str());
    RemoveDirectoryW(folder.c_str());
}

TEST(MessageStore, KeepsEachMessageWithItsEnvelopeUnderANameOfItsOwn)
{
    const std::wstring root = TempFolder(L"ravelproxy-store-test");
    // Three levels deep, and none is there after the cleanup below: the store has to make the
    // parents too.
    const std::wstring folder = root + L"\\nested\\quarantine";
    RemoveTree(folder);
    RemoveDirectoryW((root + L"\\nested").c_str());
    RemoveDirectoryW(root.c_str());

    SmtpMessage message;
    message.sender = "worm@example.org";
    message.recipients = {"a@example.net", "b@example.net"};
    // The body line starts with a dot to show that the file keeps it as it is, without the
    // doubling SMTP uses on the wire.
    message.data = "Subject: hi\r\n\r\n.body\r\n";
    MessageStore store(folder);
    std::wstring first, second;
    DWORD dwError = 0;
    // Both messages get the same arrival time, so the time alone cannot tell their file names
    // apart.
    ASSERT_TRUE(store.Save(message, 1700000000, "stopped: 5 e-mails within 3 s", &first, &dwError)) << dwError;
    // Written as it is, this note would begin a header line of its own. The save must still
    // succeed, with the second line nowhere in the file.
    ASSERT_TRUE(store.Save(message, 1700000000, "line one\r\nX-Injected: yes", &second, &dwError)) << dwError;
    EXPECT_NE(first, second) << "two messages of the same second share a name";

    // The whole file is compared, so the order counts: sender, one line per recipient, arrival,
    // note, then the message unchanged.
    EXPECT_EQ(ReadAll(first), "X-Ravelgate-Envelope-From: <worm@example.org>\r\n"
                              "X-Ravelgate-Envelope-To: <a@example.net>\r\n"
                              "X-Ravelgate-Envelope-To: <b@example.net>\r\n"
                              "X-Ravelgate-Arrived: Tue, 14 Nov 2023 22:13:20 +0000\r\n"
                              "X-Ravelgate-Note: stopped: 5 e-mails within 3 s\r\n"
                              "Subject: hi\r\n\r\n.body\r\n");
    EXPECT_EQ(ReadAll(second).find("X-Injected"), std::string::npos) << "a note with a line break went in";

    std::vector<std::wstring> files = FilesIn(folder);
    // A left-over temporary file would make this three.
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
    // A plain file stands where the outbox's parent folder should be, so Windows cannot create a
    // folder below it.
    const std::wstring plain = TempFolder(L"ravelproxy-store-plain-file");
    ASSERT_TRUE(
        ravelgate::ScopedHandle(CreateFileW(plain.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr)));
    MessageStore store(plain + L"\\outbox");
    SmtpMessage message;
    message.recipients = {"a@example.net"};
    message.data = "x\r\n";
    std::wstring path;
    DWORD dwError = 0;
    EXPECT_FALSE(store.Save(message, 0, "", &path, &dwError));
    EXPECT_NE(dwError, 0u);
    // On failure the path stays untouched, so a caller cannot take it for a kept file.
    EXPECT_TRUE(path.empty());
    DeleteFileW(plain.c_str());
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
