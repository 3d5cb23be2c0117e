#include <gtest/gtest.h>

#include <mbctype.h>

#include "detection/email_info.h"

using namespace ravelgate;

namespace {

struct RecipientCase
{
    const char *pszName;
    const char *pszList;
    INT32 nExpected;
};

const RecipientCase kRecipientCases[] = {
    {"TwoAddresses", "a@x.example;b@y.example", 2},
    {"DoubledAndTrailingSeparators", "a@x.example;;b@y.example;", 2},
    {"LeadingSeparator", ";a@x.example", 1},
    {"OnlySeparator", ";", 0},
    {"OnlySeparators", ";;;", 0},
    {"Empty", "", 0},
    {"Missing", nullptr, 0},
    {"SpaceEntryCounts", "a@x.example; ;b@y.example", 3},
    {"UntrimmedEntries", " a@x.example ; b@y.example ", 2},
    {"NoSeparator", "a@x.example", 1},
    {"CommaIsNoSeparator", "a@x.example,b@y.example", 1},
};

class CountRecipientsTest : public ::testing::TestWithParam<RecipientCase>
{
};

TEST_P(CountRecipientsTest, CountsNonEmptyEntries)
{
    const RecipientCase &c = GetParam();
    EXPECT_EQ(c.nExpected, CountRecipients(c.pszList));
}

INSTANTIATE_TEST_SUITE_P(Lists, CountRecipientsTest, ::testing::ValuesIn(kRecipientCases),
                         [](const ::testing::TestParamInfo<RecipientCase> &info) {
                             return std::string(info.param.pszName);
                         });

TEST(CountRecipients, LeavesTheListUnchanged)
{
    char szList[] = "a@x.example;;b@y.example;";
    EXPECT_EQ(2, CountRecipients(szList));
    EXPECT_STREQ("a@x.example;;b@y.example;", szList);
}

TEST(CountRecipients, LongListOfFullBuffer)
{
    // 4095 bytes: as many one-letter entries as fit, the last one cut short.
    std::string list;
    while (list.size() + 2 <= 4095)
        list += "a;";
    list.resize(4095, 'b');
    EXPECT_EQ(2048, CountRecipients(list.c_str()));
}

} // namespace

namespace {

// Under a double-byte code page the byte after a lead byte belongs to the
// character, so a ";" there separates nothing.
TEST(CountRecipients, DoubleByteCodePage)
{
    int nPrevious = _getmbcp();
    if (_setmbcp(932) != 0)
        GTEST_SKIP() << "code page 932 is not available";
    // Two addresses of Japanese characters, then a lead byte before ";".
    INT32 nJapanese = CountRecipients("\x82\xa0@x.example;\x82\xa2@y.example");
    INT32 nLeadBeforeSeparator = CountRecipients("a@x.example\x81;b@y.example");
    _setmbcp(nPrevious);

    EXPECT_EQ(2, nJapanese);
    EXPECT_EQ(1, nLeadBeforeSeparator);
}

} // namespace
