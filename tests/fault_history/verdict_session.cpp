#include "verdict_session.h"

#include "common/test_mail.h"
#include "fault_mail.h"
#include "common/tolvaran_dll.h"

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
    fakes::FakeMailItem *pMail = moduletest::MakeMail(subject, body, nRecipients, tSent);
    const LONG nVerdict = TolvaranDll::Get().pfnIsPossibleFromWorm(static_cast<IUnknown *>(pMail), nullptr, 0);
    pMail->Release();
    return nVerdict;
}

LONG VerdictSession::SendFaultMail(int nWriter, int nMail, int nRecipients)
{
    return Send(FaultMailSubject(nWriter, nMail), FaultMailBody(nWriter, nMail), nRecipients,
                FaultMailTime(nWriter, nMail));
}
