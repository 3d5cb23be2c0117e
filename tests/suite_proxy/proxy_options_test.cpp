// ravelproxy's settings from its ini file and command line: every setting
// reaches its place, a bad line is named, and the command line wins.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "proxy_options.h"

namespace {

using ravelproxy::ParseCommandLine;
using ravelproxy::ParseConfigText;
using ravelproxy::ProxyOptions;
using ravelproxy::UpstreamTls;

TEST(ProxyOptions, ConfigFileSetsEverySetting)
{
    ProxyOptions options;
    std::string error;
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
                                "idle-timeout = 30\r\n"
                                "outbox-retry = 60\r\n"
                                "query-only = true\r\n",
                                &options, &error))
        << error;
    EXPECT_EQ(2600, options.settings.nPort);
    EXPECT_EQ("mail.example.net", options.settings.upstream.host);
    EXPECT_EQ(465, options.settings.upstream.nPort);
    EXPECT_EQ(UpstreamTls::Implicit, options.settings.upstream.tls);
    EXPECT_FALSE(options.settings.upstream.bAllowPlain);
    EXPECT_EQ(L"C:\\mail\\out", options.settings.outbox);
    EXPECT_EQ(L"C:\\mail\\held", options.settings.quarantine);
    EXPECT_EQ(L"C:\\mail\\proxy.log", options.settings.logFile);
    EXPECT_EQ(4000u, options.settings.limits.nMaxMessageSize);
    EXPECT_EQ(50u, options.settings.limits.nMaxRecipients);
    EXPECT_EQ(20u, options.settings.nMaxSessions);
    EXPECT_EQ(30000u, options.settings.dwIdleTimeoutMs);
    EXPECT_EQ(60000u, options.settings.dwOutboxRetryMs);
    EXPECT_TRUE(options.settings.bQueryOnly);
}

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
        {"max-recipients = 0\n", "line 1: not a number of recipients from 1 to 100000: 0"},
        {"just words\n", "line 1: not a setting: just words"},
        // Actions and the file itself are for the command line only.
        {"set-credentials = yes\n", "line 1: not a setting: set-credentials = yes"},
        {"config = other.ini\n", "line 1: not a setting: config = other.ini"},
    };
    for (const Case &c : cases) {
        ProxyOptions options;
        std::string error;
        EXPECT_FALSE(ParseConfigText(c.pszText, &options, &error)) << c.pszText;
        EXPECT_EQ(c.pszError, error) << c.pszText;
    }
}

TEST(ProxyOptions, CommandLineOverridesTheFileWhereverConfigStands)
{
    char szTemp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, szTemp);
    const std::string path = std::string(szTemp) + "ravelproxy_options_test.ini";
    FILE *pFile = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, pFile);
    std::fputs("port = 2600\nupstream = mail.example.net:587\nallow-plain-upstream = yes\n", pFile);
    std::fclose(pFile);

    ProxyOptions options;
    std::string error;
    ASSERT_TRUE(ParseCommandLine({"--port", "2700", "--config", path, "--implicit-tls"}, &options, &error)) << error;
    EXPECT_EQ(2700, options.settings.nPort);
    EXPECT_EQ("mail.example.net", options.settings.upstream.host);
    EXPECT_TRUE(options.settings.upstream.bAllowPlain);
    EXPECT_EQ(UpstreamTls::Implicit, options.settings.upstream.tls);
    DeleteFileA(path.c_str());

    EXPECT_FALSE(ParseCommandLine({"--config", path}, &options, &error));
    EXPECT_EQ("cannot read the settings file " + path, error);
    EXPECT_FALSE(ParseCommandLine({"--port"}, &options, &error));
    EXPECT_EQ("--port needs N", error);
    EXPECT_FALSE(ParseCommandLine({"--prot", "1"}, &options, &error));
    EXPECT_EQ("unknown option --prot", error);
}

} // namespace
