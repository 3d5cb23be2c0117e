// The outbox and quarantine as folders of messages with IDs: which IDs name
// a file of the folder only, the listing's order and states, a claim that
// only one holder gets and that goes back when it is not settled, what a
// process that died left claimed, and which messages are older than a
// number of days.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "suite/proxy/message_claim.h"
#include "suite/proxy/message_spool.h"
#include "suite/proxy/message_store.h"
#include "suite/proxy/stored_folder.h"
#include "support/unique_resource.h"
#include "common/temp_folder.h"

namespace {

using ravelproxy::MessageClaim;
using ravelproxy::StoredEntry;
using ravelproxy::StoredState;

bool Exists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void WriteFile(const std::wstring &path, const std::string &text)
{
    const ravelgate::ScopedHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file);
    DWORD cbWritten = 0;
    ASSERT_TRUE(::WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &cbWritten, nullptr));
}

// A message stored as the proxy stores it; its ID.
std::string Store(const std::wstring &folder, int64_t tArrived)
{
    ravelproxy::SmtpMessage message;
    message.sender = "me@example.org";
    message.recipients = {"a@example.net"};
    ravelbase::Failure failure;
    message.spool = ravelproxy::MessageSpool::Create(TempFolder(L"ravelproxy-folder-spool"), &failure);
    EXPECT_TRUE(message.spool) << failure.text;
    if (!message.spool)
        return std::string();
    message.spool->Append("Subject: x\r\n\r\nbody\r\n");
    message.spool->Finish();
    ravelproxy::MessageStore store(folder);
    std::wstring path;
    ravelbase::Failure unkept;
    EXPECT_TRUE(store.Save(message, tArrived, "", &path, &unkept)) << unkept.nCode;
    const std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
    std::string id;
    EXPECT_TRUE(ravelproxy::NameToId(name.substr(0, name.size() - 4), &id));
    return id;
}

std::vector<std::string> Ids(const std::vector<StoredEntry> &entries)
{
    std::vector<std::string> ids;
    for (const StoredEntry &entry : entries)
        ids.push_back(entry.id);
    return ids;
}

TEST(StoredFolder, AnIdNamesAFileOfTheFolderOnly)
{
    struct Case
    {
        const char *pszId;
        bool bId;
    };
    const Case cases[] = {
        {"20270102-184500-1234-5", true},
        {"note_1.copy", true},
        {"", false},
        {"..", false},
        {"..\\outbox\\x", false},
        {"../x", false},
        {"a..b", false},
        {"sub\\x", false},
        {"sub/x", false},
        {"C:x", false},
        {"\\\\server\\share\\x", false},
        {"x.", false},
        {"x ", false},
        {"*", false},
        {"x?", false},
        {"a\r\nb", false},
        {"a|b", false},
        {"NUL", false},
        {"nul.x", false},
        {"COM1", false},
        {"lpt9.eml", false},
        {"CON .x", false},
        {"console", true},
        {"COM10", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ravelproxy::IsMessageId(c.pszId), c.bId) << c.pszId;

    // Lookups refuse what is no ID, even where such a file exists outside.
    const std::wstring root = TempFolder(L"ravelproxy-folder-ids");
    RemoveTree(root);
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((root + L"\\quarantine").c_str(), nullptr));
    WriteFile(root + L"\\secret.eml", "X-Ravelgate-Envelope-From: <a@b>\r\nX-Ravelgate-Proxy-Fields: x\r\n");
    StoredEntry entry;
    EXPECT_FALSE(ravelproxy::FindStoredMessage(root + L"\\quarantine", "..\\secret", &entry));
    MessageClaim claim;
    ravelbase::Failure failure;
    EXPECT_FALSE(claim.Take(root + L"\\quarantine", "..\\secret", &failure));
    EXPECT_TRUE(Exists(root + L"\\secret.eml"));
    RemoveTree(root);
}

TEST(StoredFolder, ListsOldestFirstWithWhereEachIs)
{
    const std::wstring folder = TempFolder(L"ravelproxy-folder-list");
    RemoveTree(folder);
    const std::string newest = Store(folder, 1790000000);
    const std::string oldest = Store(folder, 1700000000);
    const std::string middle = Store(folder, 1750000000);
    // Not the proxy's: timed by the file, which is now, so after the others.
    WriteFile(folder + L"\\dropped-in.eml", "Subject: by hand\r\n\r\nx\r\n");
    WriteFile(folder + L"\\~half.partial", "X-Ravelgate-");
    WriteFile(folder + L"\\notes.txt", "x");

    MessageClaim claim;
    ravelbase::Failure failure;
    ASSERT_TRUE(claim.Take(folder, middle, &failure)) << failure.text;
    ASSERT_TRUE(claim.MoveTo(ravelproxy::kRefusedFolder, "refused: upstream said \"550 no\"", &failure))
        << failure.text;

    const std::vector<StoredEntry> entries = ravelproxy::ListStoredMessages(folder);
    ASSERT_EQ(Ids(entries), (std::vector<std::string>{oldest, middle, newest, "dropped-in"}));
    EXPECT_EQ(entries[0].tArrived, 1700000000);
    EXPECT_EQ(entries[0].state, StoredState::Waiting);
    EXPECT_EQ(entries[1].state, StoredState::Refused);
    EXPECT_EQ(entries[1].outcome, "refused: upstream said \"550 no\"");
    EXPECT_EQ(entries[2].state, StoredState::Waiting);
    EXPECT_TRUE(entries[0].outcome.empty());

    StoredEntry found;
    ASSERT_TRUE(ravelproxy::FindStoredMessage(folder, middle, &found));
    EXPECT_EQ(found.state, StoredState::Refused);
    ravelbase::Failure undeleted;
    ASSERT_TRUE(ravelproxy::DeleteStoredMessage(found, &undeleted)) << undeleted.nCode;
    EXPECT_FALSE(Exists(ravelproxy::SubFolder(folder, ravelproxy::kRefusedFolder) + L"\\" +
                        std::wstring(middle.begin(), middle.end()) + L".outcome"))
        << "the outcome outlived its message";
    EXPECT_EQ(Ids(ravelproxy::ListStoredMessages(folder)), (std::vector<std::string>{oldest, newest, "dropped-in"}));
    RemoveTree(folder);
}

// Of two claimers one gets the message; a claim not settled goes back, a
// returned one can be claimed again, a sent one is gone.
TEST(StoredFolder, OnlyOneClaimHoldsAMessage)
{
    const std::wstring folder = TempFolder(L"ravelproxy-folder-claim");
    RemoveTree(folder);
    const std::string id = Store(folder, 1700000000);
    const std::wstring waiting = folder + L"\\2023-11-14\\" + std::wstring(id.begin(), id.end()) + L".eml";
    ravelbase::Failure failure;
    {
        MessageClaim first;
        ASSERT_TRUE(first.Take(folder, id, &failure)) << failure.text;
        EXPECT_FALSE(Exists(waiting));
        EXPECT_TRUE(Exists(first.Path()));
        MessageClaim second;
        EXPECT_FALSE(second.Take(folder, id, &failure));
        EXPECT_EQ(failure.nCode, static_cast<unsigned long>(ERROR_FILE_NOT_FOUND));
        const std::vector<StoredEntry> entries = ravelproxy::ListStoredMessages(folder);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].state, StoredState::Sending);
        StoredEntry entry = entries[0];
        ravelbase::Failure undeleted;
        EXPECT_FALSE(ravelproxy::DeleteStoredMessage(entry, &undeleted)) << "a message being sent was deleted";
        EXPECT_EQ(undeleted.nCode, static_cast<unsigned long>(ERROR_SHARING_VIOLATION));
        EXPECT_TRUE(ravelproxy::OlderThan(entries, 1900000000, 1).empty());
    }
    EXPECT_TRUE(Exists(waiting)) << "a claim that was never settled kept its message";

    MessageClaim again;
    ASSERT_TRUE(again.Take(folder, id, &failure)) << failure.text;
    ASSERT_TRUE(again.Return(&failure)) << failure.text;
    EXPECT_TRUE(Exists(waiting));
    MessageClaim sent;
    ASSERT_TRUE(sent.Take(folder, id, &failure)) << failure.text;
    ASSERT_TRUE(sent.Remove(&failure)) << failure.text;
    EXPECT_TRUE(ravelproxy::ListStoredMessages(folder).empty());
    MessageClaim late;
    EXPECT_FALSE(late.Take(folder, id, &failure));
    EXPECT_EQ(failure.nCode, static_cast<unsigned long>(ERROR_FILE_NOT_FOUND));
    RemoveTree(folder);
}

// A message left in "sending" with nobody holding its lock was left by a
// process that died: it goes back. One whose claimer lives stays.
TEST(StoredFolder, WhatADeadClaimerLeftGoesBackAndALiveClaimStays)
{
    const std::wstring folder = TempFolder(L"ravelproxy-folder-abandoned");
    RemoveTree(folder);
    const std::string live = Store(folder, 1700000000);
    const std::string dead = Store(folder, 1700000001);
    const std::wstring sending = ravelproxy::SubFolder(folder, ravelproxy::kSendingFolder);
    ravelbase::Failure failure;
    MessageClaim holder;
    ASSERT_TRUE(holder.Take(folder, live, &failure)) << failure.text;
    // What a process that died after its rename leaves: the file, no lock held.
    const std::wstring deadName = std::wstring(dead.begin(), dead.end()) + L".eml";
    const std::wstring day = folder + L"\\2023-11-14";
    ASSERT_TRUE(MoveFileW((day + L"\\" + deadName).c_str(), (sending + L"\\" + deadName).c_str()));
    WriteFile(sending + L"\\" + std::wstring(dead.begin(), dead.end()) + L".lock", "");

    std::vector<std::string> returned;
    ravelproxy::ReturnAbandonedClaims(folder, &returned);
    EXPECT_EQ(returned, std::vector<std::string>{dead});
    EXPECT_TRUE(Exists(day + L"\\" + deadName)) << "not back in its day's folder";
    EXPECT_TRUE(Exists(holder.Path())) << "a live claim was taken from its holder";
    ASSERT_TRUE(holder.Remove(&failure)) << failure.text;
    EXPECT_EQ(Ids(ravelproxy::ListStoredMessages(folder)), std::vector<std::string>{dead});
    RemoveTree(folder);
}

TEST(StoredFolder, OnlyTheNamesOfDayFoldersAreTakenForThem)
{
    struct Case
    {
        const wchar_t *pszName;
        bool bDay;
    };
    const Case cases[] = {
        {L"2027-01-02", true},     {L"2027-01-02-2", true}, {L"2027-12-31-99999", true}, {L"sending", false},
        {L"refused", false},       {L"released", false},    {L"2027-01-02-1", false},    {L"2027-01-02-0", false},
        {L"2027-01-02-02", false}, {L"2027-13-02", false},  {L"2027-01-00", false},      {L"2027-01-2", false},
        {L"20270102", false},      {L"2027-01-02-", false}, {L"2027-01-02x", false},     {L"2027-01-02-123456", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ravelproxy::IsDayFolderName(c.pszName), c.bDay)
            << std::string(c.pszName, c.pszName + wcslen(c.pszName));
    EXPECT_EQ(ravelproxy::DayFolderName(2027, 1, 2, 1), L"2027-01-02");
    EXPECT_EQ(ravelproxy::DayFolderName(2027, 1, 2, 3), L"2027-01-02-3");
}

// Messages of several days, the flat files an earlier version kept, and
// the user's own folder in the middle: all listed oldest first, each found
// by its ID, claimed, and put back where it waited.
TEST(StoredFolder, DayFoldersAndTheOlderFlatFilesAreOneFolder)
{
    const std::wstring folder = TempFolder(L"ravelproxy-folder-days");
    RemoveTree(folder);
    const std::string later = Store(folder, 1700100000);   // 2023-11-16
    const std::string earlier = Store(folder, 1700000000); // 2023-11-14
    const std::string moved = Store(folder, 1700050000);   // 2023-11-15, then moved by the user
    ASSERT_TRUE(Exists(folder + L"\\2023-11-16\\" + std::wstring(later.begin(), later.end()) + L".eml"));
    const std::wstring movedName = std::wstring(moved.begin(), moved.end()) + L".eml";
    ASSERT_TRUE(CreateDirectoryW((folder + L"\\2023-11-20").c_str(), nullptr));
    ASSERT_TRUE(
        MoveFileW((folder + L"\\2023-11-15\\" + movedName).c_str(), (folder + L"\\2023-11-20\\" + movedName).c_str()));
    // As an earlier version kept it: in the folder itself.
    const std::string legacy = "20231113-120000-77-1";
    WriteFile(folder + L"\\" + std::wstring(legacy.begin(), legacy.end()) + L".eml",
              "X-Ravelgate-Envelope-From: <me@example.org>\r\nX-Ravelgate-Envelope-To: <a@example.net>\r\n"
              "X-Ravelgate-Arrived: Mon, 13 Nov 2023 12:00:00 +0000\r\n"
              "X-Ravelgate-Proxy-Fields: X-Ravelgate-Envelope-From, X-Ravelgate-Envelope-To, X-Ravelgate-Arrived\r\n"
              "Subject: old\r\n\r\nx\r\n");
    // The user's own folder is none of the store's.
    ASSERT_TRUE(CreateDirectoryW((folder + L"\\mine").c_str(), nullptr));
    WriteFile(folder + L"\\mine\\20231112-000000-1-1.eml", "Subject: mine\r\n\r\nx\r\n");

    const std::vector<StoredEntry> entries = ravelproxy::ListStoredMessages(folder);
    EXPECT_EQ(Ids(entries), (std::vector<std::string>{legacy, earlier, moved, later}));
    for (const StoredEntry &entry : entries)
        EXPECT_EQ(entry.state, StoredState::Waiting) << entry.id;

    ravelbase::Failure failure;
    for (const std::string &id : {legacy, earlier, moved, later}) {
        StoredEntry found;
        ASSERT_TRUE(ravelproxy::FindStoredMessage(folder, id, &found)) << id;
        MessageClaim claim;
        ASSERT_TRUE(claim.Take(folder, id, &failure)) << id << ": " << failure.text;
        EXPECT_FALSE(Exists(found.path)) << id;
        ASSERT_TRUE(claim.Return(&failure)) << id << ": " << failure.text;
        EXPECT_TRUE(Exists(found.path)) << id << " did not go back where it waited";
    }
    MessageClaim none;
    EXPECT_FALSE(none.Take(folder, "20231112-000000-1-1", &failure)) << "a file of the user's folder was claimed";
    EXPECT_EQ(failure.nCode, static_cast<unsigned long>(ERROR_FILE_NOT_FOUND));
    RemoveTree(folder);
}

// A day folder takes kDayFolderMessages; the day's next ones follow, also
// for a store started again later that day, and all are listed.
TEST(StoredFolder, AFullDayFolderGoesOnInTheDaysNext)
{
    const std::wstring folder = TempFolder(L"ravelproxy-folder-full-day");
    RemoveTree(folder);
    const unsigned nMessages = ravelproxy::kDayFolderMessages + 2;
    for (unsigned i = 0; i < nMessages; ++i)
        Store(folder, 1700000000);
    auto countIn = [](const std::wstring &day) {
        size_t n = 0;
        WIN32_FIND_DATAW data;
        const ravelgate::ScopedFindHandle hFind(FindFirstFileW((day + L"\\*.eml").c_str(), &data));
        if (hFind)
            do
                ++n;
            while (FindNextFileW(hFind.Get(), &data));
        return n;
    };
    EXPECT_EQ(countIn(folder + L"\\2023-11-14"), ravelproxy::kDayFolderMessages);
    EXPECT_EQ(countIn(folder + L"\\2023-11-14-2"), 2u)
        << "each Store is a store started anew: it went on in the day's last folder";
    EXPECT_EQ(ravelproxy::ListStoredMessages(folder).size(), nMessages);
    RemoveTree(folder);
}

TEST(StoredFolder, OlderThanCountsWholeDaysFromArrival)
{
    const int64_t tNow = 1800000000;
    const int64_t kDay = 24 * 60 * 60;
    auto entry = [](const char *pszId, int64_t tArrived, StoredState state) {
        StoredEntry e;
        e.id = pszId;
        e.tArrived = tArrived;
        e.state = state;
        return e;
    };
    const std::vector<StoredEntry> entries = {
        entry("fresh", tNow - 60, StoredState::Waiting),
        entry("just-under", tNow - 7 * kDay + 1, StoredState::Waiting),
        entry("exactly", tNow - 7 * kDay, StoredState::Waiting),
        entry("old", tNow - 30 * kDay, StoredState::Waiting),
        entry("old-released", tNow - 30 * kDay, StoredState::Released),
        entry("old-refused", tNow - 30 * kDay, StoredState::Refused),
        entry("old-sending", tNow - 30 * kDay, StoredState::Sending),
    };
    struct Case
    {
        unsigned long nDays;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {7, {"old", "old-released", "old-refused"}},
        {6, {"just-under", "exactly", "old", "old-released", "old-refused"}},
        {0, {"fresh", "just-under", "exactly", "old", "old-released", "old-refused"}},
        {31, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Ids(ravelproxy::OlderThan(entries, tNow, c.nDays)), c.ids) << c.nDays << " days";
}

} // namespace
