#include "suite/base/option_table.h"

#include <sstream>

namespace ravelbase {

namespace {

// The words of a help text in lines of at most nWidth columns, every line
// after the first indented by nIndent.
std::string Wrapped(const std::string &text, size_t nIndent, size_t nWidth)
{
    std::istringstream words(text);
    std::string word;
    std::string out;
    size_t nColumn = nIndent;
    while (words >> word) {
        if (nColumn > nIndent && nColumn + 1 + word.size() > nWidth) {
            out += "\n" + std::string(nIndent, ' ');
            nColumn = nIndent;
        } else if (nColumn > nIndent) {
            out += ' ';
            ++nColumn;
        }
        out += word;
        nColumn += word.size();
    }
    return out;
}

} // namespace

bool IsWordArgument(const std::string &arg)
{
    return arg.size() >= 1 && arg[0] == '-' && (arg.size() == 1 || (arg[1] >= '0' && arg[1] <= '9'));
}

std::string OptionHelpLines(const char *pszName, const char *pszValue, const char *pszHelp, size_t nColumn)
{
    constexpr size_t kWidth = 80;
    const std::string head = std::string("  --") + pszName + (pszValue ? std::string(" ") + pszValue : "");
    std::string text = head.size() + 1 < nColumn ? head + std::string(nColumn - head.size(), ' ')
                                                 : head + "\n" + std::string(nColumn, ' ');
    return text + Wrapped(pszHelp, nColumn, kWidth) + "\n";
}

} // namespace ravelbase
