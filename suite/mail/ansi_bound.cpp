#include "suite/mail/ansi_bound.h"

namespace ravelmail {

size_t AnsiPrefixLength(const char *pszText, size_t nLength, size_t nMax, UINT nCodePage)
{
    if (!pszText)
        return 0;
    size_t nPos = 0;
    while (nPos < nLength) {
        // A lead byte at the very end has no trail byte: it is one character.
        size_t nChar = 1;
        if (IsDBCSLeadByteEx(nCodePage, static_cast<BYTE>(pszText[nPos])) && nPos + 1 < nLength)
            nChar = 2;
        if (nPos + nChar > nMax)
            break;
        nPos += nChar;
    }
    return nPos;
}

void BoundAnsiText(std::string &text, size_t nMax)
{
    if (text.size() > nMax)
        text.resize(AnsiPrefixLength(text.data(), text.size(), nMax, GetACP()));
}

} // namespace ravelmail
