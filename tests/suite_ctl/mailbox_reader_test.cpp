// Mailboxes read message by message: where each message is, its time, and
// what is said about what is odd.
#include <gtest/gtest.h>

#include "suite/ctl/mailbox_reader.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using ravelctl::Mailbox;
using ravelctl::MailRef;

// Gives each test a real folder on disk. Write and Folder note what they create, and TearDown
// removes just that, so a test that makes files in another way would leave the folder behind.
class MailboxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char szTemp[MAX_PATH];
        GetTempPathA(MAX_PATH, szTemp);
        // The path from GetTempPathA already ends in a backslash. The process id keeps parallel
        // runs apart, but tests within one process share the name, so each must leave it empty for
        // the next.
        m_folder = std::string(szTemp) + "ravelctl-mailbox-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(m_folder.c_str(), nullptr);
    }
    void TearDown() override
    {
        // Files go first, because RemoveDirectoryA removes only empty folders.
        for (const std::string &file : m_files)
            DeleteFileA(file.c_str());
        // Backwards, so that a subfolder goes before its parent: "Maildir\new" was created after
        // "Maildir" and must be removed before it.
        for (auto it = m_folders.rbegin(); it != m_folders.rend(); ++it)
            RemoveDirectoryA(it->c_str());
        RemoveDirectoryA(m_folder.c_str());
    }

    // The name may contain subfolders, but these must have been made with Folder beforehand, as
    // fopen creates none. Returns the full path, ready for Open.
    std::string Write(const std::string &name, const std::string &text)
    {
        const std::string path = m_folder + "\\" + name;
        // Binary mode keeps each "\n" as one byte; text mode would write "\r\n" and change the
        // sizes the tests count on.
        FILE *pFile = std::fopen(path.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), pFile);
        std::fclose(pFile);
        m_files.push_back(path);
        return path;
    }
    // CreateDirectoryA makes only the last part of a path, so parents must be asked for first.
    std::string Folder(const std::string &name)
    {
        const std::string path = m_folder + "\\" + name;
        CreateDirectoryA(path.c_str(), nullptr);
        m_folders.push_back(path);
        return path;
    }

    // Opens and indexes; the messages' texts in replay order.
    std::vector<std::string> ReadAll(const std::string &path, std::vector<MailRef> *pRefs = nullptr,
                                     std::vector<std::string> *pWarnings = nullptr)
    {
        // Takes the three steps in the order they depend on each other: Open, then Index for the
        // list of messages, then Read for each one. The checks are EXPECT because gtest's ASSERT
        // needs a function returning void, so the steps go on after a failure and the caller's
        // size check ends the test.
        Mailbox mailbox;
        ravelbase::Failure failure;
        EXPECT_TRUE(mailbox.Open(path, &failure)) << failure.text;
        std::vector<MailRef> refs;
        std::vector<std::string> warnings;
        EXPECT_TRUE(mailbox.Index(refs, warnings, &failure, nullptr)) << failure.text;
        std::vector<std::string> texts;
        // One text is pushed for each reference, so texts[i] and refs[i] are the same message.
        for (const MailRef &ref : refs) {
            std::string data;
            EXPECT_TRUE(mailbox.Read(ref, data, &failure)) << failure.text;
            texts.push_back(data);
        }
        if (pRefs)
            *pRefs = refs;
        if (pWarnings)
            *pWarnings = warnings;
        return texts;
    }

    std::string m_folder;
    std::vector<std::string> m_files;
    std::vector<std::string> m_folders;
};

// A null date leaves the Date line out altogether, which is how the tests make an undated message.
// The text ends with one newline; the mbox tests add another to get the blank line before the next
// From line.
std::string Message(const char *pszDate, const char *pszSubject, const char *pszBody)
{
    std::string text;
    if (pszDate)
        text += std::string("Date: ") + pszDate + "\n";
    return text + "Subject: " + pszSubject + "\n\n" + pszBody + "\n";
}

TEST_F(MailboxTest, AnMboxIsSplitAtFromLinesAndReplayedInSendTimeOrder)
{
    // The file holds third, first, second, so neither file order nor its reverse would pass the
    // checks below.
    const std::string mbox =
        "From a@example.com Thu Mar 21 02:14:30 2024\n" + Message("Thu, 21 Mar 2024 02:14:30 +0000", "third", "c") +
        "\nFrom a@example.com Thu Mar 21 02:14:10 2024\n" +
        Message("Thu, 21 Mar 2024 02:14:10 +0000", "first", "a\n>From the start\n>>From quoted twice\nnot >From here") +
        "\nFrom a@example.com Thu Mar 21 02:14:20 2024\n" + Message("Thu, 21 Mar 2024 02:14:20 +0000", "second", "b");
    std::vector<MailRef> refs;
    const std::vector<std::string> texts = ReadAll(Write("box.mbox", mbox), &refs);
    ASSERT_EQ(3u, texts.size());
    EXPECT_NE(std::string::npos, texts[0].find("Subject: first"));
    EXPECT_NE(std::string::npos, texts[1].find("Subject: second"));
    EXPECT_NE(std::string::npos, texts[2].find("Subject: third"));
    // 02:14:10 UTC, the Date of the message that stands second in the file.
    EXPECT_EQ(1710987250, refs[0].tSent);
    // One quoting ">" comes off at a line's start, and only there.
    EXPECT_NE(std::string::npos, texts[0].find("\nFrom the start\n>From quoted twice\nnot >From here"));
    // The address occurs in the separators alone, so finding it would mean a From line had been
    // left in the text.
    EXPECT_EQ(std::string::npos, texts[0].find("From a@example.com")) << "the separator is no part of a message";
}

// Two undated mails lie between 02:00:00 and 02:01:30, so the 90 s are split into three steps of
// 30 s: 1710986430 and 1710986460. The undated one at the start has no dated mail before it and is
// expected at the time of the first dated one.
TEST_F(MailboxTest, UndatedMessagesKeepTheirPlaceTimedBetweenTheirNeighbours)
{
    // The From lines all carry the same time, so the 30 s steps cannot have come from them.
    const std::string mbox =
        "From x Thu Mar 21 02:00:00 2024\n" + Message(nullptr, "undated first", "u") +
        "\nFrom x Thu Mar 21 02:00:00 2024\n" + Message("Thu, 21 Mar 2024 02:00:00 +0000", "dated 1", "a") +
        "\nFrom x Thu Mar 21 02:00:00 2024\n" + Message(nullptr, "undated a", "u") +
        "\nFrom x Thu Mar 21 02:00:00 2024\n" + Message(nullptr, "undated b", "u") +
        "\nFrom x Thu Mar 21 02:00:00 2024\n" + Message("Thu, 21 Mar 2024 02:01:30 +0000", "dated 2", "b");
    std::vector<MailRef> refs;
    const std::vector<std::string> texts = ReadAll(Write("undated.mbox", mbox), &refs);
    ASSERT_EQ(5u, texts.size());
    const char *pszOrder[] = {"undated first", "dated 1", "undated a", "undated b", "dated 2"};
    const int32_t tExpected[] = {1710986400, 1710986400, 1710986430, 1710986460, 1710986490};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_NE(std::string::npos, texts[i].find(pszOrder[i])) << i;
        EXPECT_EQ(tExpected[i], refs[i].tSent) << i;
        // Places 1 and 4 are the dated mails. The other three must carry the flag, which tells an
        // estimated time from one the message gave.
        EXPECT_EQ(i != 1 && i != 4, (refs[i].nOrder & ravelctl::kUndatedFlag) != 0) << i;
    }
}

TEST_F(MailboxTest, ABrokenFromLineIsNamedAndStillSeparates)
{
    const std::string mbox = "From a@example.com Thu Mar 21 02:14:30 2024\n" + Message(nullptr, "one", "1") +
                             "\nFrom \n" + Message(nullptr, "two", "2");
    std::vector<std::string> warnings;
    const std::vector<std::string> texts = ReadAll(Write("broken.mbox", mbox), nullptr, &warnings);
    ASSERT_EQ(2u, texts.size());
    ASSERT_EQ(1u, warnings.size());
    EXPECT_EQ("line 6: a broken From line (no sender and date); taken as the start of a message", warnings[0]);
}

TEST_F(MailboxTest, WhatIsNoMailboxIsRefusedWithAReason)
{
    // The paths are made while the table is being filled, so files and folder exist before the
    // first Open. The letter has a line beginning with "From " too, but not as its first, and must
    // not pass as an mbox for it.
    struct Case
    {
        std::string path;
        const char *pszSaid;
    } cases[] = {
        {Write("letter.txt", "Dear all,\nFrom now on...\n"), "not a mailbox: an mbox file starts with"},
        {Write("empty.mbox", ""), "not a mailbox"},
        {Folder("nothing-here"), "a folder without .eml files and no Maildir"},
        {m_folder + "\\does-not-exist.mbox", "cannot be opened"},
    };
    for (const Case &c : cases) {
        Mailbox mailbox;
        ravelbase::Failure failure;
        EXPECT_FALSE(mailbox.Open(c.path, &failure)) << c.path;
        // Only part of the text is compared, so the message may also name the path or the system's
        // error.
        EXPECT_NE(std::string::npos, failure.text.find(c.pszSaid)) << failure.text;
    }
}

TEST_F(MailboxTest, MaildirAndEmlFoldersAreReadFileByFile)
{
    // Created before tmp, cur and new, which could not be made without it.
    const std::string maildir = Folder("Maildir");
    Folder("Maildir\\tmp");
    Folder("Maildir\\cur");
    Folder("Maildir\\new");
    Write("Maildir\\cur\\1.host:2,S", Message("Thu, 21 Mar 2024 02:14:20 +0000", "seen", "b"));
    Write("Maildir\\new\\2.host", Message("Thu, 21 Mar 2024 02:14:10 +0000", "fresh", "a"));
    Write("Maildir\\tmp\\3.host", Message("Thu, 21 Mar 2024 02:14:00 +0000", "being written", "x"));
    // Mail from cur and new comes out as one list by time: "fresh" at 02:14:10 precedes "seen" at
    // 02:14:20.
    std::vector<std::string> texts = ReadAll(maildir);
    ASSERT_EQ(2u, texts.size()) << "tmp/ holds no delivered mail";
    EXPECT_NE(std::string::npos, texts[0].find("fresh"));
    EXPECT_NE(std::string::npos, texts[1].find("seen"));

    const std::string emls = Folder("emls");
    // By name a.eml would come first, but b.eml was sent four seconds earlier, so the order of the
    // result shows that time decides. The text file must not be counted as a message.
    Write("emls\\b.eml", Message("Thu, 21 Mar 2024 02:14:05 +0000", "b", "b"));
    Write("emls\\a.eml", Message("Thu, 21 Mar 2024 02:14:09 +0000", "a", "a"));
    Write("emls\\notes.txt", "not mail");
    texts = ReadAll(emls);
    ASSERT_EQ(2u, texts.size());
    EXPECT_NE(std::string::npos, texts[0].find("Subject: b"));
}

// The proxy's quarantine or outbox: its day folders' messages and those an
// earlier version kept in the folder itself are its mail; what is being
// sent, was refused, or lies in a folder of the user's own is not.
TEST_F(MailboxTest, AStoreFolderIsReadWithItsDayFolders)
{
    const std::string quarantine = Folder("quarantine");
    Folder("quarantine\\2024-03-21");
    // A day folder may have a number after the date. This one is read, while "-0" below looks much
    // the same and is not.
    Folder("quarantine\\2024-03-21-2");
    Folder("quarantine\\sending");
    Folder("quarantine\\refused");
    Folder("quarantine\\2024-03-21-0");
    Folder("quarantine\\mine");
    Write("quarantine\\20240320-000000-1-1.eml", Message("Wed, 20 Mar 2024 23:59:00 +0000", "flat", "a"));
    Write("quarantine\\2024-03-21\\20240321-021400-1-2.eml", Message("Thu, 21 Mar 2024 02:14:00 +0000", "day", "b"));
    Write("quarantine\\2024-03-21-2\\20240321-021500-1-3.eml", Message("Thu, 21 Mar 2024 02:15:00 +0000", "next", "c"));
    // Each decoy holds a well-formed .eml file with a valid date, so only the name of its folder
    // can keep it out. Any that was read would raise the count above three.
    for (const char *pszOther : {"sending", "refused", "2024-03-21-0", "mine"})
        Write(std::string("quarantine\\") + pszOther + "\\20240321-021000-1-9.eml",
              Message("Thu, 21 Mar 2024 02:10:00 +0000", pszOther, "x"));
    const std::vector<std::string> texts = ReadAll(quarantine);
    ASSERT_EQ(3u, texts.size());
    EXPECT_NE(std::string::npos, texts[0].find("Subject: flat"));
    EXPECT_NE(std::string::npos, texts[1].find("Subject: day"));
    EXPECT_NE(std::string::npos, texts[2].find("Subject: next"));
}

// A message beyond the bound is read only to the bound, and said so.
TEST_F(MailboxTest, AHugeMessageIsReadOnlyToTheBound)
{
    std::string mbox =
        "From a@example.com Thu Mar 21 02:14:30 2024\n" + Message("Thu, 21 Mar 2024 02:14:30 +0000", "huge", "start");
    // The filler alone is 1000 bytes over the bound, and the headers come on top, so the message
    // is too long whatever its headers measure.
    mbox += std::string(ravelctl::kMaxReplayMessageBytes + 1000, 'x') + "\n";
    mbox += "\nFrom a@example.com Thu Mar 21 02:14:40 2024\n" +
            Message("Thu, 21 Mar 2024 02:14:40 +0000", "small", "after");
    std::vector<MailRef> refs;
    std::vector<std::string> warnings;
    const std::vector<std::string> texts = ReadAll(Write("huge.mbox", mbox), &refs, &warnings);
    ASSERT_EQ(2u, texts.size());
    // Exactly the bound: the headers count towards it, and what is cut off is the end of the body.
    EXPECT_EQ(ravelctl::kMaxReplayMessageBytes, texts[0].size());
    // The next separator lies beyond the part that is kept, so splitting has to go on through the
    // bytes that are not read into the text.
    EXPECT_NE(std::string::npos, texts[1].find("Subject: small"));
    ASSERT_EQ(1u, warnings.size());
    EXPECT_NE(std::string::npos, warnings[0].find("only its first 8388608 are read")) << warnings[0];
}

} // namespace
