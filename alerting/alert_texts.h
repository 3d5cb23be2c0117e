// The e-mail's subject as the alert shows it: shortened, and with its
// backslashes doubled so that the message formatter leaves it as it is.
#pragma once

#include <windows.h>

namespace ravelgate {

constexpr size_t kShownSubjectChars = 50;
constexpr size_t kShownSubjectCapacity = 54;    // 50 bytes, "..." and the zero
constexpr size_t kEscapedSubjectCapacity = 104; // 50 backslashes doubled, "..." and the zero

// At most 50 bytes of pszSubject, never splitting a double-byte character
// of code page nCodePage, then "..." when the subject is longer than 50
// bytes. A null subject counts as empty. pszShown holds
// kShownSubjectCapacity bytes.
void ShortenSubject(UINT nCodePage, const char *pszSubject, char *pszShown);

// pszShown with every backslash written twice; a trail byte equal to the
// backslash is not one. Stops before overflowing cbEscaped bytes.
void EscapeBackslashes(UINT nCodePage, const char *pszShown, char *pszEscaped, size_t cbEscaped);

} // namespace ravelgate
