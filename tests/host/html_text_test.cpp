// The text of an HTML body on its own: what is dropped, what is decoded,
// and markup that ends early or says more than it should.
#include <gtest/gtest.h>

#include "suite/mail/html_text.h"

namespace {

TEST(HtmlText, MarkupGoesAndTheTextStays)
{
    struct
    {
        const char *pszHtml;
        const char *pszText;
    } cases[] = {
        {"<p>one</p><p>two</p>", "one two"},
        {"  a \r\n\t b  ", "a b"},
        {"<SCRIPT type=x>alert('<p>')</SCRIPT>after", "after"},
        {"<style>b{}</style><STYLE>i{}</style>x", "x"},
        {"<head><title>not the body</title></head>body", "body"},
        {"a<!-- <b>hidden</b> -->b", "a b"},
        {"a<!-- never closed", "a"},
        {"text <b unfinished", "text"},
        {"<script>never closed", ""},
        {"&lt;b&gt; &quot;q&quot; &apos;s&apos;", "<b> \"q\" 's'"},
        {"&unknown; &amp &#; &#xZZ;", "&unknown; &amp &#; &#xZZ;"},
        {"&#65;&#x42;&#X43;", "ABC"},
        {"&#0;&#xD800;&#99999999;", "???"}, // no character: the replacement, which ANSI lacks
        {"&#x4E2D;", "?"},                  // not in the code page
        {"a&nbsp;&nbsp;b", "a b"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ravelmail::HtmlToText(c.pszHtml), c.pszText) << c.pszHtml;
}

} // namespace
