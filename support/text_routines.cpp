#include "support/text_routines.h"

#include <cstring>

namespace ravelgate {

namespace {

// Walks the text character by character from its start: scanning backwards
// cannot tell a trail byte 0x5C from a real backslash. *ppPrevious receives
// the start of the character before the backslash found (null when the
// backslash is the first character).
char *ScanLastBackslash(char *pszText, UINT nCodePage, char **ppPrevious)
{
    char *pLast = nullptr;
    char *pBeforeLast = nullptr;
    char *pPrevious = nullptr;
    for (char *p = pszText; *p != '\0';) {
        if (*p == '\\') {
            pLast = p;
            pBeforeLast = pPrevious;
        }
        pPrevious = p;
        p += CharBytesInCodePage(nCodePage, p);
    }
    if (ppPrevious)
        *ppPrevious = pBeforeLast;
    return pLast;
}

} // namespace

size_t CharBytesInCodePage(UINT nCodePage, const char *psz)
{
    if (IsDBCSLeadByteEx(nCodePage, static_cast<BYTE>(psz[0])) && psz[1] != '\0')
        return 2;
    return 1;
}

BSTR AnsiToBstr(const char *pszText)
{
    if (!pszText)
        return nullptr;
    int nChars = MultiByteToWideChar(CP_ACP, 0, pszText, -1, nullptr, 0);
    if (nChars <= 0)
        return nullptr;
    BSTR bstr = SysAllocStringLen(nullptr, static_cast<UINT>(nChars - 1));
    if (!bstr)
        return nullptr;
    if (MultiByteToWideChar(CP_ACP, 0, pszText, -1, bstr, nChars) == 0) {
        SysFreeString(bstr);
        return nullptr;
    }
    return bstr;
}

char *FindLastBackslashInCodePage(char *pszText, UINT nCodePage)
{
    if (!pszText)
        return nullptr;
    return ScanLastBackslash(pszText, nCodePage, nullptr);
}

char *FindLastBackslash(char *pszText)
{
    return FindLastBackslashInCodePage(pszText, CP_ACP);
}

void PathStripLastInCodePage(char *pszPath, UINT nCodePage)
{
    if (!pszPath)
        return;
    char *pPrevious = nullptr;
    char *pBackslash = ScanLastBackslash(pszPath, nCodePage, &pPrevious);
    if (!pBackslash)
        return;
    // A drive's root keeps its backslash: C:\x.dll gives C:\, not C:.
    if (pPrevious && *pPrevious == ':' && pPrevious + 1 == pBackslash)
        pBackslash[1] = '\0';
    else
        pBackslash[0] = '\0';
}

void PathStripLast(char *pszPath)
{
    PathStripLastInCodePage(pszPath, CP_ACP);
}

bool PathAppend(char *pszFolder, size_t cbFolder, const char *pszName)
{
    if (!pszFolder || !pszName)
        return false;
    size_t nFolderLen = strlen(pszFolder);
    size_t nNameLen = strlen(pszName);
    // Room for one added backslash and the terminator.
    if (nFolderLen + nNameLen + 2 >= cbFolder)
        return false;

    bool bFolderSlash = nFolderLen > 0 && pszFolder[nFolderLen - 1] == '\\';
    bool bNameSlash = pszName[0] == '\\';
    if (bFolderSlash && bNameSlash)
        pszFolder[--nFolderLen] = '\0';
    else if (!bFolderSlash && !bNameSlash)
        pszFolder[nFolderLen++] = '\\';
    memcpy(pszFolder + nFolderLen, pszName, nNameLen + 1);
    return true;
}

} // namespace ravelgate
