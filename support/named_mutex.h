// Named mutexes shared by every process that loads the module.
#pragma once

#include <windows.h>

#include "support/unique_resource.h"

namespace ravelgate {

// Creates the named mutex with the module's access list (on NT 4.0 and
// later), or opens the existing one with SYNCHRONIZE access when creation
// gives no handle. Null when both fail.
HANDLE CreateSecuredMutex(const char *pszName, BOOL bInitialOwner);

// Owner of one named mutex handle.
class NamedMutex
{
public:
    NamedMutex() = default;
    NamedMutex(const NamedMutex &) = delete;
    NamedMutex &operator=(const NamedMutex &) = delete;

    // True when a handle was obtained.
    bool Create(const char *pszName, BOOL bInitialOwner);
    // 1 only for WAIT_OBJECT_0; an abandoned mutex is owned but gives 0.
    bool Wait(DWORD dwMilliseconds);
    // Like Wait, but reports an abandoned mutex (which the caller now owns)
    // through pbAbandoned.
    bool WaitAcquired(DWORD dwMilliseconds, bool *pbAbandoned);
    BOOL Release();
    void Close();

    HANDLE Handle() const { return m_hMutex.Get(); }

private:
    ravelgate::ScopedHandle m_hMutex;
};

} // namespace ravelgate
