#include <gtest/gtest.h>

#include "suite/mail/address_list.h"

#include <ostream>
#include <string>
#include <vector>

using ravelmail::AppendAddresses;

namespace {

struct AddressCase
{
    const char *pszName;
    const char *pszValue;
    std::vector<std::string> expected;
};

// Test names in CTest show the case, not its bytes.
void PrintTo(const AddressCase &c, std::ostream *os)
{
    *os << c.pszName;
}

// In the Group case the name before the colon goes, the quoted comma does not split "B, x", and
// the semicolon ends the group, leaving three addresses. The two unclosed cases differ: an open
// angle still yields its address, an open quote yields none.
const AddressCase kCases[] = {
    {"Bare", "a@example.com", {"a@example.com"}},
    {"DisplayNames", "John Smith <john@example.com>, jane@example.org", {"john@example.com", "jane@example.org"}},
    {"QuotedNameWithComma",
     "\"Smith, John\" <john@example.com>, \"Doe, Jane\" <jane@example.org>",
     {"john@example.com", "jane@example.org"}},
    {"QuotedNameWithBracketsAndEscapes", "\"a \\\"<x@example.net>\\\" b\" <real@example.com>", {"real@example.com"}},
    {"EncodedWordName", "=?utf-8?q?M=C3=BCller=2C_Hans?= <hans@example.com>", {"hans@example.com"}},
    {"Group",
     "team: a@example.com, \"B, x\" <b@example.com>; c@example.net",
     {"a@example.com", "b@example.com", "c@example.net"}},
    {"EmptyGroup", "undisclosed-recipients:;", {}},
    {"Comments", "a@example.com (Alice, home), (old: x@example.org) b@example.com", {"a@example.com", "b@example.com"}},
    {"NestedComment", "c@example.com (a (nested, one) comment)", {"c@example.com"}},
    {"SourceRoute", "<@relay.example.net,@b.example.net:c@example.com>", {"c@example.com"}},
    {"DomainLiteral", "x <a@[IPv6:2001:db8::1]>, b@[192.0.2.1]", {"a@[IPv6:2001:db8::1]", "b@[192.0.2.1]"}},
    {"QuotedLocalPart", "\"odd, <local>\"@example.com", {"\"odd, <local>\"@example.com"}},
    {"ObsoleteSpacesAroundDots", "a . b @ example.com", {"a.b@example.com"}},
    {"EmptyEntries", "a@example.com,, ,b@example.com,", {"a@example.com", "b@example.com"}},
    {"SemicolonSeparator", "a@example.com; b@example.com", {"a@example.com", "b@example.com"}},
    {"NameWithoutAddressDropped", "Just A Name, d@example.com", {"d@example.com"}},
    {"EmptyAngleDropped", "Nobody <>", {}},
    {"UnclosedAngle", "Name <a@example.com", {"a@example.com"}},
    {"UnclosedQuote", "\"Never closed <a@example.com>", {}},
    {"Empty", "", {}},
};

class AddressLists : public testing::TestWithParam<AddressCase>
{
};

TEST_P(AddressLists, GiveBareAddresses)
{
    const AddressCase &c = GetParam();
    std::vector<std::string> addresses;
    AppendAddresses(c.pszValue, addresses);
    // The raw value is printed on failure because the test name shows only pszName.
    EXPECT_EQ(c.expected, addresses) << c.pszValue;
}

INSTANTIATE_TEST_SUITE_P(AddressList, AddressLists, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<AddressCase> &info) {
                             // The name becomes part of the test name, so each must be unique and
                             // made of characters GoogleTest accepts there.
                             return std::string(info.param.pszName);
                         });

TEST(AddressList, AppendsAfterWhatIsThere)
{
    std::vector<std::string> addresses{"first@example.com"};
    AppendAddresses("second@example.org", addresses);
    // The outer parentheses keep the comma in the braces from splitting the macro's arguments.
    EXPECT_EQ((std::vector<std::string>{"first@example.com", "second@example.org"}), addresses);
}

TEST(AddressList, KeepsUpToTheLimitAndCountsAll)
{
    std::string value;
    for (int i = 0; i < 3000; ++i)
        value += "u" + std::to_string(i) + "@example.com,";
    std::vector<std::string> addresses{"earlier@example.org"};
    // The limit bounds the vector's total size, earlier entry included, so 99 new ones fit, u0 to
    // u98. The return value counts all 3000 found in the value, but not the earlier entry.
    EXPECT_EQ(3000u, AppendAddresses(value, addresses, 100));
    // Stops the test on a wrong size, since back() on an empty vector is undefined.
    ASSERT_EQ(100u, addresses.size());
    EXPECT_EQ("u98@example.com", addresses.back());
}

} // namespace
