// The access list of the module's named kernel objects: everyone may use
// them with any access, nobody may change their access list or owner.
#pragma once

#include <windows.h>

#include "unique_resource.h"

namespace ravelgate {

class SharedObjectSecurity
{
public:
    SharedObjectSecurity() = default;
    // Frees the SID and the access list (the object is created by then).
    ~SharedObjectSecurity() = default;
    SharedObjectSecurity(const SharedObjectSecurity &) = delete;
    SharedObjectSecurity &operator=(const SharedObjectSecurity &) = delete;

    // Builds SID, access list, descriptor and attributes; 1 when every step
    // succeeded. What was allocated before a failing step is still freed by
    // the destructor.
    bool Build();

    SECURITY_ATTRIBUTES *Attributes() { return &m_attributes; }

    // Access rights denied to Everyone by the first entry.
    static constexpr DWORD DeniedRights = WRITE_DAC | WRITE_OWNER; // 0x000C0000

private:
    ravelgate::ScopedSid m_sid;
    ravelgate::ScopedLocalMemory m_acl;
    SECURITY_DESCRIPTOR m_descriptor = {};
    SECURITY_ATTRIBUTES m_attributes = {};
};

} // namespace ravelgate
