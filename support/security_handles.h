// Owners of the security package's credentials and contexts. Its handles
// are structures, marked invalid rather than null, and freed by a function
// that takes their address.
#pragma once

#include <windows.h>
#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
#include <security.h>

#include "support/unique_resource.h"

namespace ravelgate {

// CredHandle and CtxtHandle are both this structure.
template <>
struct NoHandle<SecHandle>
{
    static SecHandle Value() noexcept
    {
        SecHandle h;
        SecInvalidateHandle(&h);
        return h;
    }
    static bool Is(const SecHandle &h) noexcept { return !SecIsValidHandle(&h); }
};

using CredentialsTraits = ClosedBy<CredHandle, &FreeCredentialsHandle, ClosedWhen::Zero>;
using SecurityContextTraits = ClosedBy<CtxtHandle, &DeleteSecurityContext, ClosedWhen::Zero>;

using ScopedCredentials = UniqueResource<CredentialsTraits>;
using ScopedSecurityContext = UniqueResource<SecurityContextTraits>;

} // namespace ravelgate
