// The e-mail the verdict tests send through the real module: a fake mail
// item with nRecipients distinct addresses. Header only, for the suites
// that link the fakes.
#pragma once

#include <string>

#include "fakes/fake_mail_item.h"

namespace moduletest {

// Starts with one reference, owned by the caller.
inline fakes::FakeMailItem *MakeMail(const std::string &subject, const std::string &body, int nRecipients, LONG tSent)
{
    fakes::FakeMailItem *pMail = fakes::FakeMailItem::Create();
    std::string recipients;
    for (int i = 0; i < nRecipients; ++i)
        recipients += "friend" + std::to_string(i) + "@example.org;";
    pMail->SetText(MailPropertySubject, subject);
    pMail->SetText(MailPropertyBody, body);
    pMail->SetText(MailPropertyRecipients, recipients);
    pMail->SetTime(tSent);
    return pMail;
}

} // namespace moduletest
