// The texts of Ravelpack.dll: present, within the buffers the module loads
// them into, and, for the FormatMessage texts, taking exactly the inserts the
// alert passes.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdarg>
#include <climits>
#include <map>
#include <string>
#include <vector>

#include "resource_test_support.h"
#include "resources/resource_ids.h"

namespace {

using restest::LoadLikeModule;

class RavelpackStrings : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_library.Attach(LoadLikeModule("Ravelpack.dll")); }
    static void TearDownTestSuite() { s_library.Reset(); }

    void SetUp() override { ASSERT_TRUE(s_library) << "Ravelpack.dll did not load"; }

    static std::string Load(UINT nId)
    {
        char szText[4096] = {};
        int nLength = LoadStringA(s_library.Get(), nId, szText, sizeof(szText));
        return std::string(szText, nLength > 0 ? nLength : 0);
    }

    static ravelgate::ScopedLibrary s_library;
};

ravelgate::ScopedLibrary RavelpackStrings::s_library;

// Formats like the alert coordinator: from the string, with the inserts as
// the call's own variable argument list.
std::string FormatText(const std::string &format, ...)
{
    char szOut[4096] = {};
    va_list args;
    va_start(args, format);
    DWORD nLength = FormatMessageA(FORMAT_MESSAGE_FROM_STRING, format.c_str(), 0, 0, szOut, sizeof(szOut), &args);
    va_end(args);
    return std::string(szOut, nLength);
}

// Every string with the size of the buffer the module loads it into.
struct StringCapacity
{
    UINT nId;
    size_t nCapacity; // bytes including the terminating zero
};

const StringCapacity kStringCapacities[] = {
    {IDS_SLIDE_FIRST_TEXT, 512},     {IDS_SLIDE_SECOND_TEXT, 512},    {IDS_SLIDE_BUTTON_STOP, 512},
    {IDS_SLIDE_BUTTON_DETAILS, 512}, {IDS_SLIDE_BUTTON_ALLOW, 512},   {IDS_MESSAGE_RECIPIENTS, 2048},
    {IDS_MESSAGE_SIMILAR, 2048},     {IDS_MESSAGE_RATE, 2048},        {IDS_HTML_DIALOG_CAPTION, 261},
    {IDS_CAPTION_RECIPIENTS, 512},   {IDS_CAPTION_SIMILAR, 512},      {IDS_CAPTION_RATE, 512},
    {IDS_AUTOMODE_TEXT_FIRST, 1024}, {IDS_AUTOMODE_TEXT_SECOND, 512}, {IDS_SLIDE_SENDER_TEXT, 512},
};

TEST_F(RavelpackStrings, EveryStringExistsAndFitsItsBuffer)
{
    for (const StringCapacity &c : kStringCapacities) {
        std::string text = Load(c.nId);
        EXPECT_FALSE(text.empty()) << "string " << c.nId;
        EXPECT_LT(text.size(), c.nCapacity) << "string " << c.nId;
    }
}

// The slide alert's second text is the sender line, a line break and the
// second text, in one 512-byte buffer, with the longest program name.
TEST_F(RavelpackStrings, SenderLineAndSecondTextFitOneBuffer)
{
    const std::string longest = std::string(80, 'W') + "...";
    const std::string line = FormatText(Load(IDS_SLIDE_SENDER_TEXT), longest.c_str());
    EXPECT_NE(line.find(longest), std::string::npos) << line;
    EXPECT_LT(line.size() + 2 + Load(IDS_SLIDE_SECOND_TEXT).size(), 512u);
}

TEST_F(RavelpackStrings, PromptPartsJoinWithoutCutting)
{
    std::string joined = Load(IDS_AUTOMODE_TEXT_FIRST) + Load(IDS_AUTOMODE_TEXT_SECOND);
    EXPECT_LT(joined.size(), 1024u);
    // The two parts are shown as one text: a word at the seam needs a space.
    std::string first = Load(IDS_AUTOMODE_TEXT_FIRST);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(' ', first.back());
}

// The inserts a format text uses: insert number -> whether it carries !d!.
std::map<int, bool> InsertsOf(const std::string &format, std::string *pProblem)
{
    std::map<int, bool> inserts;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%')
            continue;
        char next = i + 1 < format.size() ? format[i + 1] : '\0';
        if (next == '%') {
            ++i;
            continue;
        }
        if (next < '1' || next > '9') {
            *pProblem += "stray '%' at " + std::to_string(i) + "; ";
            continue;
        }
        int nInsert = next - '0';
        size_t end = i + 2;
        bool bNumber = false;
        if (end < format.size() && format[end] == '!') {
            size_t close = format.find('!', end + 1);
            std::string insertType = close == std::string::npos ? "" : format.substr(end + 1, close - end - 1);
            bNumber = insertType == "d";
            if (!bNumber)
                *pProblem += "insert %" + std::to_string(nInsert) + " has type '" + insertType + "'; ";
        }
        auto it = inserts.find(nInsert);
        if (it != inserts.end() && it->second != bNumber)
            *pProblem += "insert %" + std::to_string(nInsert) + " used with two types; ";
        inserts[nInsert] = bNumber;
        i = end - 1;
    }
    return inserts;
}

struct InsertCase
{
    UINT nId;
    std::map<int, bool> expected; // insert number -> numeric
};

TEST_F(RavelpackStrings, FormatTextsTakeExactlyTheAlertInserts)
{
    const InsertCase cases[] = {
        {IDS_MESSAGE_RECIPIENTS, {{1, true}, {2, false}}},
        {IDS_MESSAGE_SIMILAR, {{1, false}}},
        {IDS_MESSAGE_RATE, {{1, true}, {2, true}, {3, false}}},
        {IDS_CAPTION_RECIPIENTS, {{1, true}}},
        {IDS_CAPTION_SIMILAR, {}},
        {IDS_CAPTION_RATE, {{1, true}, {2, true}}},
        {IDS_SLIDE_SENDER_TEXT, {{1, false}}},
    };
    for (const InsertCase &c : cases) {
        std::string problem;
        std::map<int, bool> inserts = InsertsOf(Load(c.nId), &problem);
        EXPECT_EQ("", problem) << "string " << c.nId;
        EXPECT_EQ(c.expected, inserts) << "string " << c.nId;
    }
}

// Formatting with the alert's real argument types. A numeric insert without
// !d! would be read as a text pointer and print garbage or fault.
struct FormatCase
{
    UINT nId;
    std::string (*pfnFormat)(const std::string &format);
    std::vector<std::string> expected;
    size_t nCapacity;
};

TEST_F(RavelpackStrings, FormatTextsShowTheInsertedValues)
{
    const char *pszSubject = "Quarterly figures";
    // The longest subject the alert can insert: 50 escaped backslashes, "...".
    static const std::string longest = std::string(100, '\\') + "...";
    const FormatCase cases[] = {
        {IDS_MESSAGE_RECIPIENTS,
         [](const std::string &f) { return FormatText(f, 37, "Quarterly figures"); },
         {"37", pszSubject},
         2048},
        {IDS_MESSAGE_SIMILAR,
         [](const std::string &f) { return FormatText(f, "Quarterly figures"); },
         {pszSubject},
         2048},
        {IDS_MESSAGE_RATE,
         [](const std::string &f) { return FormatText(f, 5, 91, "Quarterly figures"); },
         {"5", "91", pszSubject},
         2048},
        {IDS_CAPTION_RECIPIENTS, [](const std::string &f) { return FormatText(f, 37); }, {"37"}, 512},
        {IDS_CAPTION_SIMILAR, [](const std::string &f) { return FormatText(f); }, {}, 512},
        {IDS_CAPTION_RATE, [](const std::string &f) { return FormatText(f, 5, 91); }, {"5", "91"}, 512},
        // Widest values: every text still fits the buffer it is composed in.
        {IDS_MESSAGE_RECIPIENTS,
         [](const std::string &f) { return FormatText(f, INT_MIN, longest.c_str()); },
         {"-2147483648", longest},
         2048},
        {IDS_MESSAGE_SIMILAR, [](const std::string &f) { return FormatText(f, longest.c_str()); }, {longest}, 2048},
        {IDS_MESSAGE_RATE,
         [](const std::string &f) { return FormatText(f, INT_MIN, INT_MIN, longest.c_str()); },
         {"-2147483648", longest},
         2048},
        {IDS_CAPTION_RECIPIENTS, [](const std::string &f) { return FormatText(f, INT_MIN); }, {"-2147483648"}, 512},
        {IDS_CAPTION_RATE, [](const std::string &f) { return FormatText(f, INT_MIN, INT_MIN); }, {"-2147483648"}, 512},
        {IDS_SLIDE_SENDER_TEXT,
         [](const std::string &f) { return FormatText(f, "a mail client on 127.0.0.1:54321"); },
         {"a mail client on 127.0.0.1:54321"},
         512},
    };
    for (const FormatCase &c : cases) {
        std::string format = Load(c.nId);
        ASSERT_FALSE(format.empty()) << "string " << c.nId;
        std::string text = c.pfnFormat(format);
        EXPECT_FALSE(text.empty()) << "string " << c.nId << " did not format";
        EXPECT_LT(text.size(), c.nCapacity) << "string " << c.nId;
        EXPECT_EQ(std::string::npos, text.find('%')) << "string " << c.nId << ": " << text;
        for (const std::string &part : c.expected)
            EXPECT_NE(std::string::npos, text.find(part))
                << "string " << c.nId << " lacks \"" << part << "\": " << text;
    }
}

} // namespace
