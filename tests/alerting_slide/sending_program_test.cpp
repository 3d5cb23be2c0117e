// The program the slide alert names: the host's words cleaned and cut,
// else this process by its version resource's description and file name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "alerting/sending_program.h"

using namespace ravelgate;

namespace {

constexpr UINT SingleByteCodePage = 1252;
constexpr UINT ShiftJisCodePage = 932;
// This test executable, as tests/alerting_slide/exe_strings.rc describes it.
const char ThisProcess[] = "Slide alert test host (alerting_slide_tests.exe)";

std::string Named(UINT nCodePage, const char *pszFromHost)
{
    char szShown[kShownProgramCapacity];
    std::memset(szShown, 'x', sizeof szShown);
    NameSendingProgram(nCodePage, pszFromHost, szShown);
    return std::string(szShown, strnlen(szShown, sizeof szShown));
}

TEST(SendingProgram, TheHostsWordsAreShownCleanedAndCut)
{
    const std::string sLong(100, 'm');
    // 79 single bytes, then a double-byte character across the 80-byte edge.
    const std::string sEdge = std::string(79, 'a') + "\x82\xA0" + "b";
    struct
    {
        const char *pszCase;
        UINT nCodePage;
        std::string sFromHost;
        std::string sShown;
    } cases[] = {
        {"as given", SingleByteCodePage, "a mail client on 127.0.0.1:54321", "a mail client on 127.0.0.1:54321"},
        {"control characters", SingleByteCodePage, " Mail\r\nClient\t\x1B[2J ", "Mail  Client  [2J"},
        {"too long", SingleByteCodePage, sLong, std::string(80, 'm') + "..."},
        {"double byte at the edge", ShiftJisCodePage, sEdge, std::string(79, 'a') + "..."},
        {"exactly 80 bytes", SingleByteCodePage, std::string(80, 'e'), std::string(80, 'e')},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Named(c.nCodePage, c.sFromHost.c_str()), c.sShown) << c.pszCase;
}

TEST(SendingProgram, WithoutTheHostsWordsTheProcessIsNamed)
{
    for (const char *pszFromHost : {static_cast<const char *>(nullptr), "", " \t\r\n "})
        EXPECT_EQ(Named(SingleByteCodePage, pszFromHost), ThisProcess) << (pszFromHost ? "blank text" : "no text");
}

} // namespace
