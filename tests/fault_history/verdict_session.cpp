#include "verdict_session.h"

#include "fakes/fake_mail_item.h"
#include "fault_mail.h"
#include "common/tolvaran_dll.h"
#include "support/com_ptr.h"

using moduletest::TolvaranDll;

VerdictSession::VerdictSession()
{
    m_hrInit = CoInitialize(nullptr);
    m_store.SetInt(RAVELGATE_KEY_AUTOCLEAN, RAVELGATE_AUTOCLEAN_BIT);
    if (SUCCEEDED(m_hrInit))
        m_registration.reset(new fakes::ScopedSettingsStoreRegistration(m_store));
}

VerdictSession::~VerdictSession()
{
    m_registration.reset();
    if (SUCCEEDED(m_hrInit))
        CoUninitialize();
}

bool VerdictSession::Ready() const
{
    return TolvaranDll::Get().pfnIsPossibleFromWorm && m_registration && SUCCEEDED(m_registration->Result());
}

HMODULE VerdictSession::Module() const
{
    return TolvaranDll::Get().hModule;
}

LONG VerdictSession::Send(const std::string &subject, const std::string &body, int nRecipients, LONG tSent)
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
    return TolvaranDll::Get().pfnIsPossibleFromWorm(static_cast<IUnknown *>(pMail), nullptr, 0);
}

LONG VerdictSession::SendFaultMail(int nWriter, int nMail, int nRecipients)
{
    return Send(FaultMailSubject(nWriter, nMail), FaultMailBody(nWriter, nMail), nRecipients,
                FaultMailTime(nWriter, nMail));
}
