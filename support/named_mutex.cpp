#include "named_mutex.h"

#include "os_version.h"
#include "shared_object_security.h"

HANDLE CreateSecuredMutex(const char *pszName, BOOL bInitialOwner)
{
    HANDLE hMutex = nullptr;
    if (IsNt4OrLater() == 1) {
        SharedObjectSecurity security;
        if (security.Build())
            hMutex = CreateMutexA(security.Attributes(), bInitialOwner, pszName);
        // Without the access list the mutex is only opened, never created.
    } else {
        hMutex = CreateMutexA(nullptr, bInitialOwner, pszName);
    }
    if (!hMutex)
        hMutex = OpenMutexA(SYNCHRONIZE, FALSE, pszName);
    return hMutex;
}

NamedMutex::~NamedMutex()
{
    if (m_hMutex)
        Close();
}

int NamedMutex::Create(const char *pszName, BOOL bInitialOwner)
{
    m_hMutex = CreateSecuredMutex(pszName, bInitialOwner);
    return m_hMutex != nullptr ? 1 : 0;
}

int NamedMutex::Wait(DWORD dwMilliseconds)
{
    return WaitForSingleObject(m_hMutex, dwMilliseconds) == WAIT_OBJECT_0 ? 1 : 0;
}

int NamedMutex::WaitAcquired(DWORD dwMilliseconds, bool *pbAbandoned)
{
    const DWORD dwWait = WaitForSingleObject(m_hMutex, dwMilliseconds);
    if (pbAbandoned)
        *pbAbandoned = dwWait == WAIT_ABANDONED;
    return (dwWait == WAIT_OBJECT_0 || dwWait == WAIT_ABANDONED) ? 1 : 0;
}

BOOL NamedMutex::Release()
{
    return ReleaseMutex(m_hMutex);
}

int NamedMutex::Close()
{
    if (m_hMutex) {
        CloseHandle(m_hMutex);
        m_hMutex = nullptr;
    }
    return 1;
}
