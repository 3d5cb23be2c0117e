// Verdict calls through the real Tolvaran.dll on the calling thread, with a
// fake settings store that has automatic clean on: a detection then gives
// verdict 2 and never an alert or the prompt, so nothing here can wait for
// a user.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "fakes/fake_settings_store.h"

class VerdictSession
{
public:
    VerdictSession();
    ~VerdictSession();
    VerdictSession(const VerdictSession &) = delete;
    VerdictSession &operator=(const VerdictSession &) = delete;

    // The module is loaded and the store is registered on this thread.
    bool Ready() const;

    // The verdict for one e-mail with nRecipients addresses.
    LONG Send(const std::string &subject, const std::string &body, int nRecipients, LONG tSent);
    LONG SendFaultMail(int nWriter, int nMail, int nRecipients = 1);

    HMODULE Module() const;

private:
    HRESULT m_hrInit = E_FAIL;
    fakes::SettingsStoreState m_store;
    std::unique_ptr<fakes::ScopedSettingsStoreRegistration> m_registration;
};
