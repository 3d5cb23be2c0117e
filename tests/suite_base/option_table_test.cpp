#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "suite/base/option_table.h"

using namespace ravelbase;

namespace {

// What a small tool was told: each option applied, in order.
struct Told
{
    std::vector<std::string> applied;
};

constexpr unsigned kTakenBit = 1;
constexpr unsigned kOtherBit = 2;

bool Note(const char *pszName, const std::string &value, Told *pTold)
{
    pTold->applied.push_back(std::string(pszName) + "=" + value);
    return true;
}

const OptionEntry<Told> kEntries[] = {
    {"port", "N", kTakenBit, "the port",
     [](const std::string &v, Told *p, Failure *f) {
         return v == "0" ? Fail(f, "not a port: 0") : Note("port", v, p);
     }},
    {"quiet", nullptr, kTakenBit, "say less",
     [](const std::string &v, Told *p, Failure *) { return Note("quiet", v, p); }, "-q"},
    {"sweep", nullptr, kOtherBit, "try a grid",
     [](const std::string &v, Told *p, Failure *) { return Note("sweep", v, p); }},
    {"svg", "FILE", kOtherBit, "draw it", [](const std::string &v, Told *p, Failure *) { return Note("svg", v, p); }},
};

std::string Said(OptionRefusal refusal, const std::string &arg, const OptionEntry<Told> *pEntry, const void *)
{
    switch (refusal) {
    case OptionRefusal::NotTaken:
        return "not here: " + arg + " (" + pEntry->pszName + ")";
    case OptionRefusal::NeedsValue:
        return arg + " needs " + pEntry->pszValue;
    case OptionRefusal::Unknown:
        break;
    }
    return "unknown " + arg;
}

bool TakesBit(const OptionEntry<Told> &entry, const void *pContext)
{
    return (entry.nBits & *static_cast<const unsigned *>(pContext)) != 0;
}

struct ReadCase
{
    const char *pszCase;
    std::vector<std::string> args;
    bool bWords; // the words-and-options way (a command's line)
    bool bRead;
    std::vector<std::string> applied;
    std::vector<std::string> words;
    const char *pszSaid; // when refused
};

TEST(OptionTable, ReadsTheCommandLineAgainstTheTable)
{
    const ReadCase cases[] = {
        {"value and switch", {"--port", "25", "--quiet"}, false, true, {"port=25", "quiet=yes"}, {}, ""},
        {"alias", {"-q"}, false, true, {"quiet=yes"}, {}, ""},
        {"value that looks like an option", {"--port", "--quiet"}, false, true, {"port=--quiet"}, {}, ""},
        {"unknown", {"--quiet", "--prot", "1"}, false, false, {"quiet=yes"}, {}, "unknown --prot"},
        {"no name=value form", {"--port=25"}, false, false, {}, {}, "unknown --port=25"},
        {"a word where only options go", {"word"}, false, false, {}, {}, "unknown word"},
        {"a lone -- where only options go", {"--"}, false, false, {}, {}, "unknown --"},
        {"value missing", {"--port"}, false, false, {}, {}, "--port needs N"},
        {"value refused", {"--port", "0"}, false, false, {}, {}, "not a port: 0"},
        {"words among options", {"a", "--quiet", "b"}, true, true, {"quiet=yes"}, {"a", "b"}, ""},
        {"negative numbers and - are words", {"-5", "-"}, true, true, {}, {"-5", "-"}, ""},
        {"-- ends the options", {"--", "--quiet", "-q"}, true, true, {}, {"--quiet", "-q"}, ""},
        {"not taken here", {"x", "--sweep"}, true, false, {}, {"x"}, "not here: --sweep (sweep)"},
        {"not taken comes before a missing value", {"--svg"}, true, false, {}, {}, "not here: --svg (svg)"},
    };
    for (const ReadCase &c : cases) {
        const unsigned nTaken = kTakenBit;
        const OptionRules<Told> rules = {Said, c.bWords ? TakesBit : nullptr, &nTaken};
        Told told;
        std::vector<std::string> words;
        Failure failure;
        EXPECT_EQ(c.bRead, ApplyOptions(kEntries, c.args, rules, &told, c.bWords ? &words : nullptr, &failure))
            << c.pszCase;
        EXPECT_EQ(c.applied, told.applied) << c.pszCase;
        EXPECT_EQ(c.words, words) << c.pszCase;
        EXPECT_EQ(std::string(c.bRead ? "" : c.pszSaid), failure.text) << c.pszCase;
    }
}

TEST(OptionTable, FindsEntriesByNameAndBySpelling)
{
    EXPECT_EQ(&kEntries[0], FindOptionNamed(kEntries, "port"));
    EXPECT_EQ(nullptr, FindOptionNamed(kEntries, "--port"));
    EXPECT_EQ(&kEntries[1], FindOptionArgument(kEntries, "-q"));
    EXPECT_EQ(&kEntries[1], FindOptionArgument(kEntries, "--quiet"));
    EXPECT_EQ(nullptr, FindOptionArgument(kEntries, "--quie"));
    EXPECT_EQ(nullptr, FindOptionArgument(kEntries, "quiet"));
}

TEST(OptionTable, HelpLinesStartAtTheColumnAndWrapAtEighty)
{
    EXPECT_EQ("  --port N  the port\n", OptionHelpLines(kEntries[0], 12));
    // A name that reaches the column puts the text on a line of its own.
    EXPECT_EQ("  --port N\n          the port\n", OptionHelpLines(kEntries[0], 10));
    EXPECT_EQ("  --port N\n           the port\n", OptionHelpLines(kEntries[0], 11));
    const std::string help = OptionHelpLines("long", nullptr,
                                             "one two three four five six seven eight nine ten eleven twelve "
                                             "thirteen fourteen fifteen sixteen",
                                             24);
    EXPECT_EQ("  --long                one two three four five six seven eight nine ten eleven\n"
              "                        twelve thirteen fourteen fifteen sixteen\n",
              help);
}

} // namespace
