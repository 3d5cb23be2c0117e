// The lead-byte table the e-mail's texts are cut by must say what the
// system says, byte for byte, on single- and double-byte code pages alike.
#include <gtest/gtest.h>

#include "detection/lead_bytes.h"

using namespace ravelgate;

namespace {

TEST(LeadBytes, AgreesWithTheSystemForEveryByte)
{
    struct Case
    {
        UINT nCodePage;
        bool bAny;
    };
    const Case cases[] = {{1252, false}, {437, false}, {932, true}, {936, true}, {949, true}, {950, true}};
    for (const Case &c : cases) {
        const LeadBytes lead(c.nCodePage);
        EXPECT_EQ(c.bAny, lead.Any()) << "code page " << c.nCodePage;
        for (int b = 0; b < 256; ++b)
            EXPECT_EQ(IsDBCSLeadByteEx(c.nCodePage, static_cast<BYTE>(b)) != FALSE, lead.IsLead(static_cast<BYTE>(b)))
                << "code page " << c.nCodePage << ", byte " << b;
    }
}

TEST(LeadBytes, TheAnsiTableIsTheProcesssCodePage)
{
    const LeadBytes &lead = LeadBytes::Ansi();
    EXPECT_EQ(&lead, &LeadBytes::Ansi());
    bool bAny = false;
    for (int b = 0; b < 256; ++b) {
        EXPECT_EQ(IsDBCSLeadByte(static_cast<BYTE>(b)) != FALSE, lead.IsLead(static_cast<BYTE>(b))) << "byte " << b;
        bAny = bAny || IsDBCSLeadByte(static_cast<BYTE>(b));
    }
    EXPECT_EQ(bAny, lead.Any());
}

} // namespace
