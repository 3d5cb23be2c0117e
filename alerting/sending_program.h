// The program that sends the e-mail, as the slide alert names it to the
// person: the host's own words when it gives them (the mail item's
// MailPropertySendingProgram), else the process the module runs in.
#pragma once

#include <windows.h>

struct MailItem;

namespace ravelgate {

constexpr size_t kShownProgramChars = 80;
constexpr size_t kShownProgramCapacity = 84; // 80 bytes, "..." and the zero

// pszFromHost with control characters as spaces, spaces at either end
// dropped, at most 80 bytes without splitting a double-byte character of
// nCodePage, "..." when cut; with no text left, this process's name from
// DescribeThisProcess. pszShown holds kShownProgramCapacity bytes.
void NameSendingProgram(UINT nCodePage, const char *pszFromHost, char *pszShown);

// "Description (name.exe)" from the main executable's version resource,
// or the file name alone when it has no description.
void DescribeThisProcess(char *pszText, size_t cbText);

// The host's text for MailPropertySendingProgram into pszText (cbText
// bytes, RAVELGATE_MAIL_TEXT_SIZE or more); empty when the item has none.
// A fault in the mail item goes on out as ravelgate::ComponentFault.
void ReadSendingProgram(MailItem *pMail, char *pszText, size_t cbText);

} // namespace ravelgate
