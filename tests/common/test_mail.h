// The e-mail the verdict tests send through the real module: a fake mail
// item with nRecipients distinct addresses. Header only, for the suites
// that link the fakes.
#pragma once

#include <string>

#include "fakes/fake_mail_item.h"
#include "support/com_ptr.h"

namespace moduletest {

// The caller's reference, in its owner.
inline ravelgate::ComPtr<fakes::FakeMailItem> MakeMail(const std::string &subject, const std::string &body,
                                                       int nRecipients, LONG tSent)
{
    ravelgate::ComPtr<fakes::FakeMailItem> mail;
    mail.Attach(fakes::FakeMailItem::Create());
    fakes::FakeMailItem *pMail = mail.Get();
    std::string recipients;
    for (int i = 0; i < nRecipients; ++i)
        recipients += "friend" + std::to_string(i) + "@example.org;";
    pMail->SetText(MailPropertySubject, subject);
    pMail->SetText(MailPropertyBody, body);
    pMail->SetText(MailPropertyRecipients, recipients);
    pMail->SetTime(tSent);
    return mail;
}

} // namespace moduletest
