#include <gtest/gtest.h>

#include <string>

#include "suite/base/json_writer.h"

using namespace ravelbase;

namespace {

struct JsonCase
{
    const char *pszName;
    std::wstring text;
    const char *pszPlain;
    const char *pszHtmlSafe;
};

const JsonCase kJsonCases[] = {
    {"Empty", L"", "\"\"", "\"\""},
    {"QuoteAndBackslash", L"a\"b\\c", "\"a\\\"b\\\\c\"", "\"a\\\"b\\\\c\""},
    {"Controls", L"\n\t\x1f\x7f", "\"\\u000a\\u0009\\u001f\\u007f\"", "\"\\u000a\\u0009\\u001f\\u007f\""},
    {"NonAscii", L"caf\u00e9 \u20ac", "\"caf\\u00e9 \\u20ac\"", "\"caf\\u00e9 \\u20ac\""},
    {"BeyondTheFirstPlane", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, "\"\\ud83d\\ude00\"", "\"\\ud83d\\ude00\""},
    // What could end a script or an attribute on a page.
    {"Markup", L"</script><a href='x'>&", "\"</script><a href='x'>&\"",
     "\"\\u003c/script\\u003e\\u003ca href=\\u0027x\\u0027\\u003e\\u0026\""},
    {"EmbeddedNul", std::wstring(L"a\0b", 3), "\"a\\u0000b\"", "\"a\\u0000b\""},
};

class JsonQuoting : public testing::TestWithParam<JsonCase>
{
};

TEST_P(JsonQuoting, EscapesWhatItMust)
{
    const JsonCase &c = GetParam();
    EXPECT_EQ(c.pszPlain, JsonQuoted(c.text));
    EXPECT_EQ(c.pszHtmlSafe, JsonQuoted(c.text, JsonEscapes::HtmlSafe));
}

INSTANTIATE_TEST_SUITE_P(Texts, JsonQuoting, testing::ValuesIn(kJsonCases),
                         [](const testing::TestParamInfo<JsonCase> &info) { return std::string(info.param.pszName); });

TEST(JsonQuoting, AnsiTextIsQuotedByItsCharacters)
{
    EXPECT_EQ("\"Re: \\\"hi\\\"\\u000d\\u000a\"", JsonQuotedAnsi("Re: \"hi\"\r\n"));
    EXPECT_EQ("\"\"", JsonQuotedAnsi(""));
}

TEST(JsonWriters, WriteMembersAndElementsInOrderWithCommasBetween)
{
    EXPECT_EQ("{}", JsonObjectWriter().Close());
    EXPECT_EQ("[]", JsonArrayWriter().Close());
    const std::string recipients = JsonArrayWriter().Text("a@x").Text("b\"@x").Close();
    EXPECT_EQ("[\"a@x\",\"b\\\"@x\"]", recipients);
    EXPECT_EQ("{\"id\":\"a\\u0009b\",\"delta\":-5,\"size\":4294967296,\"default\":false,\"policy\":null,"
              "\"to\":[\"a@x\",\"b\\\"@x\"]}",
              JsonObjectWriter()
                  .Text("id", "a\tb")
                  .Number("delta", -5)
                  .Unsigned("size", 4294967296ull)
                  .Bool("default", false)
                  .Null("policy")
                  .Raw("to", recipients)
                  .Close());
}

} // namespace
