/*
 * Builds the SID for Everyone, an access list with one denial and one grant, a descriptor and the
 * attributes, each step using the one before. The attributes point to the descriptor and the
 * descriptor to the list, without copies, so this object must outlive any call that is given
 * Attributes().
 */
#include "shared_object_security.h"

namespace ravelgate {

bool SharedObjectSecurity::Build()
{
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, m_sid.Receive()))
        return false;

    // The SID takes 12 bytes, so this gives 56; the list needs 48, an 8-byte header and two
    // entries of 20.
    const DWORD cbAcl = 2 * GetLengthSid(m_sid.Get()) + 32;
    m_acl.Attach(LocalAlloc(LMEM_ZEROINIT, cbAcl));
    if (!m_acl)
        return false;
    PACL pAcl = static_cast<PACL>(m_acl.Get());

    if (!InitializeAcl(pAcl, cbAcl, ACL_REVISION))
        return false;
    // The denial must come first: entries are evaluated in order.
    if (!AddAccessDeniedAce(pAcl, ACL_REVISION, DeniedRights, m_sid.Get()))
        return false;
    if (!AddAccessAllowedAce(pAcl, ACL_REVISION, GENERIC_ALL, m_sid.Get()))
        return false;
    if (!InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION))
        return false;
    if (!SetSecurityDescriptorDacl(&m_descriptor, TRUE, pAcl, FALSE))
        return false;

    m_attributes.nLength = sizeof(SECURITY_ATTRIBUTES); // 12
    m_attributes.lpSecurityDescriptor = &m_descriptor;
    m_attributes.bInheritHandle = FALSE;
    return true;
}

} // namespace ravelgate
