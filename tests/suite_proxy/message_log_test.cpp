// The proxy's log file rotated at a small bound: every line written is in
// exactly one file, in order, no file past the bound, the oldest dropped;
// a rotation that cannot be made (a reader holds the old file) keeps the
// line in the current file instead of losing it.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "suite/proxy/message_log.h"

namespace {

using ravelproxy::MessageLog;

class RotatedLog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        wchar_t szTemp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, szTemp);
        m_folder = std::wstring(szTemp) + L"ravelgate-log-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                   std::to_wstring(GetTickCount());
        ASSERT_TRUE(CreateDirectoryW(m_folder.c_str(), nullptr));
        m_path = m_folder + L"\\proxy.log";
    }

    void TearDown() override
    {
        for (int n = 0; n < 6; ++n)
            DeleteFileW(Name(n).c_str());
        RemoveDirectoryW(m_folder.c_str());
    }

    std::wstring Name(int n) const { return n == 0 ? m_path : m_path + L"." + std::to_wstring(n); }

    bool Exists(int n) const { return GetFileAttributesW(Name(n).c_str()) != INVALID_FILE_ATTRIBUTES; }

    std::string Text(int n) const
    {
        std::ifstream file(Name(n).c_str(), std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // The lines of the files from the oldest to the current one.
    std::vector<std::string> AllLines(int nOldest) const
    {
        std::vector<std::string> lines;
        for (int n = nOldest; n >= 0; --n) {
            const std::string text = Text(n);
            size_t nStart = 0;
            for (size_t nEnd; (nEnd = text.find("\r\n", nStart)) != std::string::npos; nStart = nEnd + 2)
                lines.push_back(text.substr(nStart, nEnd - nStart));
            EXPECT_EQ(text.size(), nStart) << "file " << n << " ends inside a line";
        }
        return lines;
    }

    static std::string LineNumber(int n) { return "line " + std::to_string(n) + " of the test, padded to length"; }

    std::wstring m_folder;
    std::wstring m_path;
};

TEST_F(RotatedLog, EveryLineIsInOneFileInOrderAndTheOldestGo)
{
    const uint64_t cbLimit = 200;
    MessageLog log(m_path, cbLimit, 3);
    ravelbase::Failure failure;
    ASSERT_TRUE(log.Open(&failure)) << failure.text;
    const int nLines = 60; // about 40 bytes each: many times what four files hold
    for (int i = 0; i < nLines; ++i)
        log.Write(LineNumber(i));

    for (int n = 0; n <= 3; ++n) {
        ASSERT_TRUE(Exists(n)) << "file " << n;
        EXPECT_LE(Text(n).size(), cbLimit) << "file " << n;
    }
    EXPECT_FALSE(Exists(4));
    // The files hold the last lines written, each once and in order.
    const std::vector<std::string> lines = AllLines(3);
    ASSERT_GT(lines.size(), 8u);
    const int nFirst = nLines - static_cast<int>(lines.size());
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(LineNumber(nFirst + static_cast<int>(i)), lines[i]) << i;
}

TEST_F(RotatedLog, ALineLongerThanTheBoundGetsAFileOfItsOwn)
{
    MessageLog log(m_path, 100, 3);
    ravelbase::Failure failure;
    ASSERT_TRUE(log.Open(&failure)) << failure.text;
    const std::string longLine(300, 'z');
    log.Write("before");
    log.Write(longLine);
    log.Write("after");
    EXPECT_EQ("before\r\n", Text(2));
    EXPECT_EQ(longLine + "\r\n", Text(1));
    EXPECT_EQ("after\r\n", Text(0));
}

TEST_F(RotatedLog, ARotationThatCannotBeMadeKeepsTheLine)
{
    MessageLog log(m_path, 100, 3);
    ravelbase::Failure failure;
    ASSERT_TRUE(log.Open(&failure)) << failure.text;
    for (int i = 0; i < 4; ++i)
        log.Write(LineNumber(i)); // the third moved the first two to .1
    ASSERT_TRUE(Exists(1));
    {
        // A viewer holds the old file, not letting it be renamed or replaced.
        const ravelgate::ScopedHandle reader(CreateFileW(Name(1).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(reader) << GetLastError();
        for (int i = 4; i < 12; ++i)
            log.Write(LineNumber(i));
        EXPECT_FALSE(Exists(2)) << "a rotation went on past a file it could not move";
        EXPECT_GT(Text(0).size(), 100u) << "the current file should have taken the lines";
    }
    log.Write(LineNumber(12)); // now the rotation can be made
    EXPECT_TRUE(Exists(2));
    const std::vector<std::string> lines = AllLines(2);
    ASSERT_EQ(13u, lines.size());
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(LineNumber(i), lines[static_cast<size_t>(i)]) << i;
}

} // namespace
