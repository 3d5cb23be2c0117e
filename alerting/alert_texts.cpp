/*
 * Prepares an e-mail subject for display in two independent steps, shortening and backslash
 * doubling. Both advance by whole characters of the given code page and zero the output buffer
 * first, so the bytes not written serve as the terminator.
 */
#include "alert_texts.h"

#include <cstring>

#include "support/text_routines.h"

namespace ravelgate {

void ShortenSubject(UINT nCodePage, const char *pszSubject, char *pszShown)
{
    std::memset(pszShown, 0, kShownSubjectCapacity);
    if (!pszSubject)
        return;

    size_t nCopied = 0;
    while (pszSubject[nCopied] != '\0') {
        const size_t nChar = CharBytesInCodePage(nCodePage, pszSubject + nCopied);
        if (nCopied + nChar > kShownSubjectChars)
            break; // a double-byte character at byte 50 is left out whole
        nCopied += nChar;
    }
    // At most 50 bytes are copied, so with the three dots the last of the 54 bytes stays zero.
    std::memcpy(pszShown, pszSubject, nCopied);

    // The full length decides, not the copied one.
    if (std::strlen(pszSubject) > kShownSubjectChars)
        std::memcpy(pszShown + nCopied, "...", 3);
}

void EscapeBackslashes(UINT nCodePage, const char *pszShown, char *pszEscaped, size_t cbEscaped)
{
    if (cbEscaped == 0)
        return;
    std::memset(pszEscaped, 0, cbEscaped);
    if (!pszShown)
        return;

    size_t nOut = 0;
    const char *p = pszShown;
    while (*p != '\0') {
        const size_t nChar = CharBytesInCodePage(nCodePage, p);
        const size_t nNeeded = (nChar == 1 && *p == '\\') ? 2 : nChar;
        // With cbEscaped 4, "a\b" fills three bytes with "a" and two backslashes; "b" would need
        // the fourth, which must stay zero, so copying stops.
        if (nOut + nNeeded >= cbEscaped)
            break; // keep the terminating zero and whole characters
        if (nChar == 1 && *p == '\\') {
            pszEscaped[nOut++] = '\\';
            pszEscaped[nOut++] = '\\';
        } else {
            std::memcpy(pszEscaped + nOut, p, nChar);
            nOut += nChar;
        }
        p += nChar;
    }
}

} // namespace ravelgate
