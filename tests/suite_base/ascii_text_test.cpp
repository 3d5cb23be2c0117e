#include <gtest/gtest.h>

#include "suite/base/ascii_text.h"

using namespace ravelbase;

namespace {

TEST(AsciiText, ComparesByAsciisCaseAlone)
{
    EXPECT_TRUE(EqualsNoCase("Content-Type", "content-TYPE"));
    EXPECT_TRUE(EqualsNoCase("", ""));
    EXPECT_FALSE(EqualsNoCase("host", "hostname"));
    EXPECT_FALSE(EqualsNoCase("a[", "A{"));
    // Whatever the locale: bytes beyond ASCII are compared as they are.
    EXPECT_FALSE(EqualsNoCase("caf\xC9", "caf\xE9"));
    EXPECT_TRUE(EqualsNoCase("caf\xE9", "CAF\xE9"));
}

TEST(AsciiText, StartsWithNoCaseNeedsTheWholePrefix)
{
    EXPECT_TRUE(StartsWithNoCase("mail from:<a@b>", "MAIL FROM:"));
    EXPECT_TRUE(StartsWithNoCase("<!-- x", "<!--"));
    EXPECT_TRUE(StartsWithNoCase("abc", ""));
    EXPECT_FALSE(StartsWithNoCase("TO", "TO:"));
    EXPECT_FALSE(StartsWithNoCase("RCPT TO:", "MAIL"));
}

TEST(AsciiText, ChangesTheCaseOfAsciiLettersOnly)
{
    EXPECT_EQ("rcpt to:<\xC9@x>", ToLowerAscii("RCPT To:<\xC9@X>"));
    EXPECT_EQ("BODY=8BITMIME \xE9", ToUpperAscii("body=8bitMIME \xE9"));
    EXPECT_EQ('@', LowerAscii('@'));
    EXPECT_EQ('[', UpperAscii('['));
}

} // namespace
