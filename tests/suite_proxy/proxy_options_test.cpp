// ravelproxy's settings from its ini file and command line: every setting
// reaches its place, a bad line is named, and the command line wins.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "suite/proxy/proxy_options.h"

namespace {

using ravelproxy::ParseCommandLine;
using ravelproxy::ParseConfigText;
using ravelproxy::ProxyOptions;
using ravelproxy::UpstreamTls;

TEST(ProxyOptions, ConfigFileSetsEverySetting)
{
    ProxyOptions options;
    ravelbase::Failure failure;
    // Besides the settings, the text holds what the parser has to pass over: both kinds of comment
    // line, a section heading, and spaces around a line and around its equals sign.
    ASSERT_TRUE(ParseConfigText("# the proxy of this desk\r\n"
                                "[ravelproxy]\r\n"
                                "port = 2600\r\n"
                                "  upstream=mail.example.net:465  \r\n"
                                "; by the provider's wish\r\n"
                                "implicit-tls = yes\r\n"
                                "allow-plain-upstream = no\r\n"
                                "outbox = C:\\mail\\out\r\n"
                                "quarantine = C:\\mail\\held\r\n"
                                "log = C:\\mail\\proxy.log\r\n"
                                "max-size = 4000\r\n"
                                "max-recipients = 50\r\n"
                                "max-sessions = 20\r\n"
                                "relay-workers = 3\r\n"
                                "judging-threads = 4\r\n"
                                "idle-timeout = 30\r\n"
                                "query-only = true\r\n"
                                "log-limit = 2\r\n"
                                "outbox-retry = 60\r\n"
                                "upstream-timeout = 5\r\n",
                                &options, &failure))
        << failure.text;
    EXPECT_EQ(2600, options.settings.nPort);
    // The single upstream setting fills two fields, split at the colon into host and port.
    EXPECT_EQ("mail.example.net", options.settings.upstream.host);
    EXPECT_EQ(465, options.settings.upstream.nPort);
    // A yes or no in the file becomes one value of the UpstreamTls enumeration.
    EXPECT_EQ(UpstreamTls::Implicit, options.settings.upstream.tls);
    EXPECT_FALSE(options.settings.upstream.bAllowPlain);
    EXPECT_EQ(L"C:\\mail\\out", options.settings.outbox);
    EXPECT_EQ(L"C:\\mail\\held", options.settings.quarantine);
    EXPECT_EQ(L"C:\\mail\\proxy.log", options.settings.logFile);
    // Taken as written, with no factor, unlike the times and the log's limit below.
    EXPECT_EQ(4000u, options.settings.limits.nMaxMessageSize);
    EXPECT_EQ(50u, options.settings.limits.nMaxRecipients);
    EXPECT_EQ(20u, options.settings.nMaxSessions);
    EXPECT_EQ(3u, options.settings.nRelayWorkers);
    EXPECT_EQ(4u, options.settings.nJudgingThreads);
    // The file gives seconds and the field holds milliseconds: 30 * 1000 = 30000. The outbox retry
    // and the upstream timeout are turned the same way.
    EXPECT_EQ(30000u, options.settings.dwIdleTimeoutMs);
    EXPECT_EQ(60000u, options.settings.dwOutboxRetryMs);
    // The file says "true" here and "yes" for implicit-tls; both are read as yes.
    EXPECT_TRUE(options.settings.bQueryOnly);
    // The file gives megabytes and the field holds bytes: 2 * 1024 * 1024 = 2097152.
    EXPECT_EQ(2u * 1024 * 1024, options.settings.cbLogLimit);
    EXPECT_EQ(5000u, options.settings.upstream.dwTimeoutMs);
}

// Lines are counted from 1, and the first row has a good line before the bad one to show that the
// count moves on. A known setting with a bad value is reported by that value alone, an unknown
// setting by its whole line. The ranges are tried just outside their ends, such as 0 and 65 for 1
// to 64 relay workers.
TEST(ProxyOptions, BadConfigLinesAreRefusedWithTheirLine)
{
    struct Case
    {
        const char *pszText;
        const char *pszError;
    } cases[] = {
        {"port = 2525\nprot = 2526\n", "line 2: not a setting: prot = 2526"},
        {"port = 70000\n", "line 1: not a port: 70000"},
        {"port = -1\n", "line 1: not a port: -1"},
        {"upstream = mail.example.net\n", "line 1: not HOST:PORT: mail.example.net"},
        {"upstream = mail.example.net:0\n", "line 1: not HOST:PORT: mail.example.net:0"},
        {"query-only = sometimes\n", "line 1: not yes or no: sometimes"},
        {"max-size = 0\n", "line 1: not a size: 0"},
        {"idle-timeout = 0\n", "line 1: not a number of seconds from 1 to 86400: 0"},
        {"idle-timeout = 86401\n", "line 1: not a number of seconds from 1 to 86400: 86401"},
        {"max-sessions = many\n", "line 1: not a number of sessions from 1 to 10000: many"},
        {"relay-workers = 0\n", "line 1: not a number of relay workers from 1 to 64: 0"},
        {"relay-workers = 65\n", "line 1: not a number of relay workers from 1 to 64: 65"},
        {"judging-threads = 0\n", "line 1: not a number of judging threads from 1 to 16: 0"},
        {"judging-threads = 17\n", "line 1: not a number of judging threads from 1 to 16: 17"},
        {"max-recipients = 0\n", "line 1: not a number of recipients from 1 to 100000: 0"},
        {"just words\n", "line 1: not a setting: just words"},
        // Actions and the file itself are for the command line only.
        {"set-credentials = yes\n", "line 1: not a setting: set-credentials = yes"},
        {"config = other.ini\n", "line 1: not a setting: config = other.ini"},
        {"stop = yes\n", "line 1: not a setting: stop = yes"},
        {"reload = yes\n", "line 1: not a setting: reload = yes"},
        {"log-limit = ten\n", "line 1: not a number of megabytes from 0 to 1048576: ten"},
        {"upstream-timeout = 0\n", "line 1: not a number of seconds from 1 to 86400: 0"},
    };
    for (const Case &c : cases) {
        // New options and a new failure for each row, so that nothing left by an earlier row can
        // make a later one pass.
        ProxyOptions options;
        ravelbase::Failure failure;
        EXPECT_FALSE(ParseConfigText(c.pszText, &options, &failure)) << c.pszText;
        // The message is compared whole, so a change to its wording in the parser has to be made
        // in this table too.
        EXPECT_EQ(c.pszError, failure.text) << c.pszText;
    }
}

TEST(ProxyOptions, CommandLineOverridesTheFileWhereverConfigStands)
{
    char szTemp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, szTemp);
    const std::string path = std::string(szTemp) + "ravelproxy_options_test.ini";
    // Binary mode keeps the bare line feeds as they are, so this file also shows that the parser
    // takes lines without a carriage return.
    FILE *pFile = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, pFile);
    std::fputs("port = 2600\nupstream = mail.example.net:587\nallow-plain-upstream = yes\n", pFile);
    std::fclose(pFile);

    ProxyOptions options;
    ravelbase::Failure failure;
    // --port stands before --config on purpose. If the arguments were simply applied from left to
    // right, the file's 2600 would replace the 2700 given first; the file has to be read before
    // the other options are applied.
    ASSERT_TRUE(ParseCommandLine({"--port", "2700", "--config", path, "--implicit-tls"}, &options, &failure))
        << failure.text;
    EXPECT_EQ(2700, options.settings.nPort);
    EXPECT_EQ("mail.example.net", options.settings.upstream.host);
    // Set by the file and not mentioned on the command line, so it has to survive the merge.
    EXPECT_TRUE(options.settings.upstream.bAllowPlain);
    EXPECT_EQ(UpstreamTls::Implicit, options.settings.upstream.tls);
    // Deleted here and not at the end, because the next call needs the same path to be missing.
    DeleteFileA(path.c_str());

    // A file named with --config has to be readable. The user's default file may be missing
    // without an error, as the fixture's first test below shows.
    EXPECT_FALSE(ParseCommandLine({"--config", path}, &options, &failure));
    EXPECT_EQ("cannot read the settings file " + path, failure.text);
    // The last argument has no value after it; the message names what the option wants.
    EXPECT_FALSE(ParseCommandLine({"--port"}, &options, &failure));
    EXPECT_EQ("--port needs N", failure.text);
    EXPECT_FALSE(ParseCommandLine({"--prot", "1"}, &options, &failure));
    EXPECT_EQ("unknown option --prot", failure.text);
}

// LOCALAPPDATA pointed at a folder of the test's own, for the user's
// default settings file and folders; put back afterwards.
class UserSettingsFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char szOld[MAX_PATH] = {};
        // The call returns 0 when the variable is not set. That is remembered apart from the text,
        // so that TearDown can remove the variable again instead of leaving it empty.
        m_bHadOld = GetEnvironmentVariableA("LOCALAPPDATA", szOld, MAX_PATH) != 0;
        m_old = szOld;
        char szTemp[MAX_PATH] = {};
        GetTempPathA(MAX_PATH, szTemp);
        m_base = std::string(szTemp) + "ravelproxy-user-" + std::to_string(GetCurrentProcessId());
        // A folder that is already there will do: the name depends only on the process id, so one
        // left over from an earlier test can be met again.
        ASSERT_TRUE(CreateDirectoryA(m_base.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
        CreateDirectoryA((m_base + "\\Ravelgate").c_str(), nullptr);
        // This changes the environment of the whole process, so code that looks up the user's
        // folder sees m_base until TearDown puts the old value back.
        ASSERT_TRUE(SetEnvironmentVariableA("LOCALAPPDATA", m_base.c_str()));
        m_file = m_base + "\\Ravelgate\\ravelproxy.ini";
    }

    // The files go first and the inner folder before the outer one, because RemoveDirectory takes
    // only an empty folder. The results are not checked, as a test need not have written both
    // files.
    void TearDown() override
    {
        DeleteFileA(m_file.c_str());
        DeleteFileA(m_other.c_str());
        RemoveDirectoryA((m_base + "\\Ravelgate").c_str());
        RemoveDirectoryA(m_base.c_str());
        // A null value removes the variable, which is how it was if SetUp did not find it.
        SetEnvironmentVariableA("LOCALAPPDATA", m_bHadOld ? m_old.c_str() : nullptr);
    }

    // A failed assertion in here marks the test as failed but returns only from this helper; the
    // calling test goes on.
    static void WriteText(const std::string &path, const char *pszText)
    {
        FILE *pFile = std::fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, pFile) << path;
        std::fputs(pszText, pFile);
        std::fclose(pFile);
    }

    std::string m_base;
    std::string m_file;
    // Filled in only by a test that writes a second settings file, so that TearDown can delete it.
    std::string m_other;
    std::string m_old;
    bool m_bHadOld = false;
};

TEST_F(UserSettingsFile, IsReadWhenThereAndNoOtherIsGiven)
{
    EXPECT_EQ(m_file, ravelproxy::DefaultConfigFile());
    ravelbase::Failure failure;
    {
        // None there: the defaults, in the user's folder, and no file named.
        ProxyOptions options = ravelproxy::DefaultOptions();
        // No arguments and no default file: this has to succeed and leave the defaults as they
        // were.
        ASSERT_TRUE(ParseCommandLine({}, &options, &failure)) << failure.text;
        EXPECT_EQ(2525, options.settings.nPort);
        EXPECT_EQ("", options.configFile);
        EXPECT_EQ(std::wstring(m_base.begin(), m_base.end()) + L"\\Ravelgate\\outbox", options.settings.outbox);
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((m_base + "\\Ravelgate\\outbox").c_str()))
            << "reading the settings made a folder";
    }
    // Written only now, because the block above needs the file to be missing.
    WriteText(m_file, "port = 2600\r\nupstream = mail.example.net:587\r\nlog-limit = 1\r\n");
    {
        ProxyOptions options = ravelproxy::DefaultOptions();
        ASSERT_TRUE(ParseCommandLine({"--port", "2700"}, &options, &failure)) << failure.text;
        EXPECT_EQ(2700, options.settings.nPort) << "the command line has the last word";
        EXPECT_EQ("mail.example.net", options.settings.upstream.host);
        EXPECT_EQ(1024u * 1024, options.settings.cbLogLimit);
        // The file that was read is named even though the command line overrode one of its
        // settings.
        EXPECT_EQ(m_file, options.configFile);
    }
    {
        // A file given instead: the default one is not read.
        m_other = m_base + "\\other.ini";
        // m_other is set before the file is written, so TearDown removes it even if an assertion
        // below ends the test.
        WriteText(m_other, "port = 2800\r\n");
        ProxyOptions options = ravelproxy::DefaultOptions();
        ASSERT_TRUE(ParseCommandLine({"--config", m_other}, &options, &failure)) << failure.text;
        EXPECT_EQ(2800, options.settings.nPort);
        // The default file is still there with its upstream host, so an empty host shows that it
        // was not read, nor mixed with the given one.
        EXPECT_EQ("", options.settings.upstream.host);
        EXPECT_EQ(m_other, options.configFile);
    }
}

TEST_F(UserSettingsFile, ABadOneIsNamedAndStopsTheStart)
{
    WriteText(m_file, "port = 2600\r\nprot = 2601\r\n");
    ProxyOptions options = ravelproxy::DefaultOptions();
    ravelbase::Failure failure;
    // A missing default file is accepted, but one that is there with a bad line makes the whole
    // parse fail, even with no arguments.
    EXPECT_FALSE(ParseCommandLine({}, &options, &failure));
    // ParseConfigText knows only the line; here the file's path stands before it, as the user did
    // not name the file and has to be told which one is meant.
    EXPECT_EQ(m_file + ", line 2: not a setting: prot = 2601", failure.text);
}

} // namespace
