#include "suite/mail/header_fields.h"

#include "suite/mail/text_util.h"

namespace ravelmail {
namespace {

// A field name is printable ASCII without the colon; obsolete syntax allows
// white space before the colon.
bool SplitFieldLine(std::string_view line, std::string_view &name, std::string_view &value)
{
    // The first colon ends the name: "Subject: Re: x" gives the value " Re: x", whose leading
    // blank UnfoldValue trims later.
    const size_t nColon = line.find(':');
    if (nColon == std::string_view::npos || nColon == 0)
        return false;
    std::string_view candidate = line.substr(0, nColon);
    while (!candidate.empty() && (candidate.back() == ' ' || candidate.back() == '\t'))
        candidate.remove_suffix(1);
    if (candidate.empty())
        return false;
    for (char c : candidate)
        if (static_cast<unsigned char>(c) <= 32 || static_cast<unsigned char>(c) >= 127)
            return false;
    name = candidate;
    value = line.substr(nColon + 1);
    return true;
}

} // namespace

HeaderSection SplitHeaderSection(std::string_view data, std::initializer_list<std::string_view> wanted)
{
    HeaderSection section;
    size_t nPos = 0;
    bool bCurrentKept = false; // whether continuation lines extend a kept field
    while (nPos < data.size()) {
        std::string_view line;
        const size_t nNext = NextLine(data, nPos, line);
        const size_t nEnd = nPos + line.size();

        if (line.empty()) {
            section.bBlankLine = true;
            section.body = data.substr(nNext);
            return section;
        }
        if (line.front() == ' ' || line.front() == '\t') {
            if (nPos == 0)
                section.bStartsFolded = true;
            // Folded continuation: the kept field's value grows to this line.
            if (bCurrentKept) {
                HeaderField &field = section.fields.back();
                field.rawValue = std::string_view(field.rawValue.data(),
                                                  static_cast<size_t>(data.data() + nEnd - field.rawValue.data()));
            }
        } else {
            std::string_view name;
            std::string_view value;
            bCurrentKept = false;
            if (SplitFieldLine(line, name, value)) {
                ++section.nFieldsSeen;
                bool bWanted = false;
                for (std::string_view wantedName : wanted)
                    bWanted = bWanted || EqualsNoCase(name, wantedName);
                if (bWanted && section.fields.size() < kMaxHeaderFields) {
                    section.fields.push_back({name, value});
                    bCurrentKept = true;
                }
            }
        }
        nPos = nNext;
    }
    return section;
}

const HeaderField *FindField(const HeaderSection &section, std::string_view name)
{
    for (const HeaderField &field : section.fields)
        if (EqualsNoCase(field.name, name))
            return &field;
    return nullptr;
}

std::string UnfoldValue(std::string_view rawValue)
{
    std::string out;
    out.reserve(rawValue.size());
    // The blank that starts a continuation line stays as the separator: " a\r\n b" becomes "a b".
    for (char c : rawValue)
        if (c != '\r' && c != '\n')
            out += c;
    return std::string(TrimBlanks(out));
}

} // namespace ravelmail
