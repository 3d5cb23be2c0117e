// The pieces both alert presenters share: the message loop that waits for
// the user's answer, the callback that ends it, and the formatter of
// resource strings.
#pragma once

#include <windows.h>

namespace ravelgate {

// Serves every message of the calling thread until WM_QUIT; returns the
// quit code, or AlertAllow when GetMessage fails. A window procedure's
// fault comes out as ravelgate::ComponentFault.
LONG RunMessageLoop();

// Handed to the UI library, which calls it on the showing thread with the
// chosen button's command. Ends the loop and returns 1 for AlertStop to
// AlertAllow; any other code is refused (0) and nothing is posted.
LONG WINAPI AlertQuitCallback(LONG nCode, LONG nUnused);

// Formats a string resource of hModule (pszIdOrText below 0x10000) or a
// format text with the variable arguments as %1, %2, ... into pszBuffer.
// Returns the number of characters written; 0 on failure, with the buffer
// left an empty text.
DWORD FormatResourceMessage(HMODULE hModule, char *pszBuffer, DWORD cbBuffer, const char *pszIdOrText, ...);

// A string resource into pszBuffer (cbBuffer bytes, so at most cbBuffer - 1
// characters); an empty text when it is missing or there is no module.
int LoadResourceText(HMODULE hModule, UINT nId, char *pszBuffer, int cbBuffer);

} // namespace ravelgate
