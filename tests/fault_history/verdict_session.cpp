/*
 * Turns a subject, body, recipient count and time into a fake mail item and hands it to the DLL's
 * verdict function. Construction sets up COM and the store registration for the current thread, so
 * a session must be used and destroyed on the thread that made it.
 */
#include "verdict_session.h"

#include "common/test_mail.h"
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
    // Reset by hand because members are destroyed after this body, which would be after
    // CoUninitialize.
    m_registration.reset();
    // S_FALSE from an already initialised thread counts too, as it also needs its CoUninitialize.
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
    const ravelgate::ComPtr<fakes::FakeMailItem> mail = moduletest::MakeMail(subject, body, nRecipients, tSent);
    return TolvaranDll::Get().pfnIsPossibleFromWorm(static_cast<IUnknown *>(mail.Get()), nullptr, 0);
}

LONG VerdictSession::SendFaultMail(int nWriter, int nMail, int nRecipients)
{
    return Send(FaultMailSubject(nWriter, nMail), FaultMailBody(nWriter, nMail), nRecipients,
                FaultMailTime(nWriter, nMail));
}
