/*
 * Creates or opens a named mutex and keeps its handle for waits and release. Create has to succeed
 * before the other calls are useful. Each successful wait needs its own Release by the same
 * thread.
 */
#include "named_mutex.h"

#include "os_version.h"
#include "shared_object_security.h"

namespace ravelgate {

HANDLE CreateSecuredMutex(const char *pszName, BOOL bInitialOwner)
{
    HANDLE hMutex = nullptr;
    if (IsNt4OrLater()) {
        SharedObjectSecurity security;
        if (security.Build())
            hMutex = CreateMutexA(security.Attributes(), bInitialOwner, pszName);
        // Without the access list the mutex is only opened, never created.
    } else {
        hMutex = CreateMutexA(nullptr, bInitialOwner, pszName);
    }
    // Creation asks for full access, which an existing mutex may deny; waiting needs only
    // SYNCHRONIZE. This path ignores bInitialOwner, so the caller does not own the mutex yet.
    if (!hMutex)
        hMutex = OpenMutexA(SYNCHRONIZE, FALSE, pszName);
    return hMutex;
}

bool NamedMutex::Create(const char *pszName, BOOL bInitialOwner)
{
    m_hMutex.Attach(CreateSecuredMutex(pszName, bInitialOwner));
    return m_hMutex.IsValid();
}

bool NamedMutex::Wait(DWORD dwMilliseconds)
{
    return WaitForSingleObject(m_hMutex.Get(), dwMilliseconds) == WAIT_OBJECT_0;
}

bool NamedMutex::WaitAcquired(DWORD dwMilliseconds, bool *pbAbandoned)
{
    const DWORD dwWait = WaitForSingleObject(m_hMutex.Get(), dwMilliseconds);
    if (pbAbandoned)
        *pbAbandoned = dwWait == WAIT_ABANDONED;
    return (dwWait == WAIT_OBJECT_0 || dwWait == WAIT_ABANDONED);
}

BOOL NamedMutex::Release()
{
    return ReleaseMutex(m_hMutex.Get());
}

void NamedMutex::Close()
{
    m_hMutex.Reset();
}

} // namespace ravelgate
