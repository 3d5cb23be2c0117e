// What is known of one outgoing e-mail, extracted from the host's mail item.
#pragma once

#include <windows.h>
#include <unknwn.h>

// The host's interface, declared globally by the SDK's IDL header.
struct MailItem;

namespace ravelgate {

struct EmailInfo
{
    char *pszSubject; // 4096-byte malloc block, null when not obtained
    UINT32 nSubjectLen;
    char *pszBody; // 4096-byte malloc block, null when not obtained
    UINT32 nBodyLen;
    char *pszRecipients;     // 4096-byte malloc block, ";"-separated
    char *pszAlertCaption;   // _strdup'd by the alert coordinator
    char *pszSendingProgram; // _strdup'd before an alert, as the alert names it
    INT32 nRecipients;
    INT32 tSent;
};

// True when all three texts and the time were obtained; what was obtained
// before a failure stays in the record, also when the mail item faults
// (ravelgate::ComponentFault, thrown once the reference is given back).
bool BuildEmailInfo(IUnknown *pMailItem, EmailInfo *info);

// The same from a mail item interface the caller holds a reference on.
bool ReadEmailInfo(MailItem *pMail, EmailInfo *info);
// True when the record and its texts were released.
bool FreeEmailInfo(EmailInfo *info);
// Number of recipients in a ";"-separated list.
INT32 CountRecipients(const char *pszText);

} // namespace ravelgate
