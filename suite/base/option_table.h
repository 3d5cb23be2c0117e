// A tool's command-line options as one table: each option's long name,
// whether it takes a value, its help text and what it does. The command
// line is read against the table ("--name" or "--name VALUE"; a switch is
// applied with "yes"), and the options' part of the help is made from it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "suite/base/failure.h"

namespace ravelbase {

template <class Target>
struct OptionEntry
{
    const char *pszName;  // without the dashes
    const char *pszValue; // what the help calls the value; null: a switch
    unsigned nBits;       // the tool's own: where the option may stand, who takes it
    const char *pszHelp;
    // Applies the value ("yes" for a switch); false with the reason.
    bool (*pfnApply)(const std::string &value, Target *pTarget, Failure *pFailure);
    const char *pszAlias = nullptr; // another spelling on the command line ("-y"), or null
};

// Why a command line was refused, for the tool to say in its own words.
enum class OptionRefusal
{
    Unknown,    // no option of that spelling
    NotTaken,   // an option, but not one the caller takes here
    NeedsValue, // the last argument, and it takes a value
};

// What a tool says about an argument it refuses, and which of its options
// it takes here (all, when null).
template <class Target>
struct OptionRules
{
    std::string (*pfnRefusal)(OptionRefusal refusal, const std::string &arg, const OptionEntry<Target> *pEntry,
                              const void *pContext);
    bool (*pfnTakes)(const OptionEntry<Target> &entry, const void *pContext) = nullptr;
    const void *pContext = nullptr;
};

// The entry of that name (without the dashes), or null.
template <class Target, size_t N>
const OptionEntry<Target> *FindOptionNamed(const OptionEntry<Target> (&entries)[N], const std::string &name)
{
    for (const OptionEntry<Target> &entry : entries)
        if (name == entry.pszName)
            return &entry;
    return nullptr;
}

// The entry an argument spells ("--name" or its alias), or null.
template <class Target, size_t N>
const OptionEntry<Target> *FindOptionArgument(const OptionEntry<Target> (&entries)[N], const std::string &arg)
{
    for (const OptionEntry<Target> &entry : entries)
        if ((arg.compare(0, 2, "--") == 0 && arg.compare(2, std::string::npos, entry.pszName) == 0) ||
            (entry.pszAlias && arg == entry.pszAlias))
            return &entry;
    return nullptr;
}

// Whether an argument is a word rather than an option: "-", or a
// negative number.
bool IsWordArgument(const std::string &arg);

// Reads args against the table and applies each option in turn. With
// pWords, arguments that are words go there and "--" ends the options;
// without it every argument must be an option. False with the rules'
// text for the first argument refused, or the reason an option's value
// was refused.
template <class Target, size_t N>
bool ApplyOptions(const OptionEntry<Target> (&entries)[N], const std::vector<std::string> &args,
                  const OptionRules<Target> &rules, Target *pTarget, std::vector<std::string> *pWords,
                  Failure *pFailure)
{
    bool bEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (pWords && (bEnded || arg.empty() || arg[0] != '-' || IsWordArgument(arg))) {
            pWords->push_back(arg);
            continue;
        }
        if (pWords && arg == "--") {
            bEnded = true;
            continue;
        }
        const OptionEntry<Target> *pEntry = FindOptionArgument(entries, arg);
        if (!pEntry)
            return Fail(pFailure, rules.pfnRefusal(OptionRefusal::Unknown, arg, nullptr, rules.pContext));
        if (rules.pfnTakes && !rules.pfnTakes(*pEntry, rules.pContext))
            return Fail(pFailure, rules.pfnRefusal(OptionRefusal::NotTaken, arg, pEntry, rules.pContext));
        if (pEntry->pszValue && i + 1 >= args.size())
            return Fail(pFailure, rules.pfnRefusal(OptionRefusal::NeedsValue, arg, pEntry, rules.pContext));
        const std::string value = pEntry->pszValue ? args[++i] : std::string("yes");
        if (!pEntry->pfnApply(value, pTarget, pFailure))
            return false;
    }
    return true;
}

// One option's lines of the help: "  --name VALUE", the help text from
// column nColumn (on a line of its own when the name reaches it), its
// words wrapped at 80 columns.
std::string OptionHelpLines(const char *pszName, const char *pszValue, const char *pszHelp, size_t nColumn);

template <class Target>
std::string OptionHelpLines(const OptionEntry<Target> &entry, size_t nColumn)
{
    return OptionHelpLines(entry.pszName, entry.pszValue, entry.pszHelp, nColumn);
}

} // namespace ravelbase
