// The header reader keeps the fields asked for, each with its own folded
// lines only: a continuation belongs to the field line just above it,
// whether that field was kept or read past.
#include <gtest/gtest.h>

#include <string>

#include "suite/mail/header_fields.h"

using namespace ravelmail;

namespace {

TEST(HeaderFields, AContinuationBelongsToTheFieldAboveIt)
{
    struct
    {
        const char *pszCase;
        std::string data;
        const char *pszSubject; // the kept Subject, unfolded
        const char *pszTo;      // the kept To, unfolded ("" when absent)
    } cases[] = {
        {"a skipped field folded after the kept one",
         "Subject: Lunch\r\nReceived: from relay.example\r\n\tby mx.example; Mon, 1 Jan 2024\r\n\r\nbody", "Lunch", ""},
        {"the kept field folded, then a skipped one folded",
         "Subject: Lunch\r\n on Friday\r\nX-Filler: a\r\n b\r\nTo: a@example.net\r\n\r\n", "Lunch on Friday",
         "a@example.net"},
        {"a skipped field folded between two kept ones",
         "To: a@example.net\r\nReceived: x\r\n y\r\nSubject: Lunch\r\n\r\n", "Lunch", "a@example.net"},
        {"bare LF line ends", "Subject: Lunch\nReceived: from x\n\tby y\n\n", "Lunch", ""},
    };
    for (const auto &c : cases) {
        const HeaderSection section = SplitHeaderSection(c.data, {"Subject", "To"});
        const HeaderField *pSubject = FindField(section, "subject");
        ASSERT_NE(pSubject, nullptr) << c.pszCase;
        EXPECT_EQ(UnfoldValue(pSubject->rawValue), c.pszSubject) << c.pszCase;
        const HeaderField *pTo = FindField(section, "To");
        EXPECT_EQ(pTo ? UnfoldValue(pTo->rawValue) : std::string(), c.pszTo) << c.pszCase;
    }
}

} // namespace
