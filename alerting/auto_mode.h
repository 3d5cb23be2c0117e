// The one-time question, after the first alert on a machine, whether
// worm-like e-mails are to be dealt with automatically from then on. The
// answered state is the protected registry value "AutoMode" alone.
#pragma once

#include <windows.h>

#include <cstddef>

namespace ravelgate {

constexpr const char *kAutoModeKeyPath = "Software\\Orvexa\\Hexmoor Online\\Customize\\Options\\AdvRavelgate";
constexpr const char *kAutoModeValueName = "AutoMode";

// Capacities of the prompt's two texts, terminators included.
constexpr size_t kAutoModeTextCapacity = 1024;
constexpr size_t kAutoModeSecondTextCapacity = 512;

// True when AutoMode reads 1 in the protected form.
bool IsAutoModeSet();

// Stores AutoMode = 1 (bFlag non-zero) or 0 in the protected form; true when
// written.
bool SetAutoMode(int bFlag);

// Shows the prompt modally: 1 when closed with the box ticked, 0 when closed
// with it clear, -1 when it could not be shown. AutoMode is recorded as
// answered only when the prompt was shown.
int RunAutoModePrompt();

INT_PTR CALLBACK AutoModeDialogProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);

// Appends pszSecond to the text in pszText (capacity cbText bytes) as far as
// it fits, never splitting a double-byte character of nCodePage; returns the
// length of the joined text.
size_t AppendWholeCharacters(char *pszText, size_t cbText, const char *pszSecond, UINT nCodePage);

} // namespace ravelgate
