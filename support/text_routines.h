// Text and path routines shared by the module's subsystems. Texts are ANSI
// texts of the system code page, possibly double-byte.
#pragma once

#include <windows.h>
#include <oleauto.h>

namespace ravelgate {

// ANSI text to a newly allocated BSTR; null for a null text. The caller
// frees it with SysFreeString.
BSTR AnsiToBstr(const char *pszText);

// Cuts a path at its last backslash (double-byte aware), keeping the
// backslash of a drive's root.
void PathStripLast(char *pszPath);

// Appends pszName to the folder in pszFolder (capacity cbFolder bytes) with
// exactly one backslash between them; 0 when it would not fit.
bool PathAppend(char *pszFolder, size_t cbFolder, const char *pszName);

// The last backslash of a text, double-byte aware; null when there is none.
char *FindLastBackslash(char *pszText);

// Bytes of the character at psz in the given code page: 2 for a lead byte
// with its trail byte, else 1 (a lead byte before the terminator counts as
// one byte, so a scan never runs past the end).
size_t CharBytesInCodePage(UINT nCodePage, const char *psz);

// The same two searches for the double-byte characters of a given code page
// (CP_ACP for the system's); the ones above use the system code page.
char *FindLastBackslashInCodePage(char *pszText, UINT nCodePage);
void PathStripLastInCodePage(char *pszPath, UINT nCodePage);

} // namespace ravelgate
