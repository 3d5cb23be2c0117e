/*
 * Turns the access list of an open kernel object into plain values, and those into one line of
 * text that a test can compare. ReadKernelObjectDacl copies what it needs out of the system's
 * buffer, so the DaclInfo it returns stays usable once that buffer is gone. DescribeDacl works
 * from the copy alone and looks at the error first, then at the presence flag, then at the
 * entries.
 */
#include "dacl_reader.h"

#include <aclapi.h>

#include <cstdio>

#include "support/unique_resource.h"

DaclInfo ReadKernelObjectDacl(HANDLE hObject)
{
    DaclInfo info;
    PACL pDacl = nullptr;
    PSECURITY_DESCRIPTOR pDescriptor = nullptr;
    info.dwError = GetSecurityInfo(hObject, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &pDacl,
                                   nullptr, &pDescriptor);
    // pDacl points into this descriptor's buffer, so the owner has to outlive the loop over the
    // entries.
    ravelgate::ScopedLocalMemory descriptor(pDescriptor);
    // Success with a null pDacl means the object has no list. A list without entries is a
    // different case: it counts as present and is described as "0:".
    if (info.dwError != ERROR_SUCCESS || !pDacl)
        return info;
    info.bPresent = true;

    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    ravelgate::ScopedSid everyone;
    AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, everyone.Receive());
    for (DWORD i = 0; i < pDacl->AceCount; ++i) {
        void *pAce = nullptr;
        if (!GetAce(pDacl, i, &pAce))
            break;
        const ACE_HEADER *pHeader = static_cast<ACE_HEADER *>(pAce);
        AceInfo ace = {pHeader->AceType, 0, false};
        // Other entry types may place the SID elsewhere, so they keep mask 0 and bEveryone false.
        if (pHeader->AceType == ACCESS_ALLOWED_ACE_TYPE || pHeader->AceType == ACCESS_DENIED_ACE_TYPE) {
            // Both kinds share the layout: header, mask, SID.
            const ACCESS_ALLOWED_ACE *pAllowed = static_cast<ACCESS_ALLOWED_ACE *>(pAce);
            ace.dwMask = pAllowed->Mask;
            ace.bEveryone = EqualSid(const_cast<DWORD *>(&pAllowed->SidStart), everyone.Get()) != FALSE;
        }
        info.aces.push_back(ace);
    }
    return info;
}

std::string DescribeDacl(const DaclInfo &dacl)
{
    if (dacl.dwError != ERROR_SUCCESS)
        return "error " + std::to_string(dacl.dwError);
    if (!dacl.bPresent)
        return "none";
    std::string text = std::to_string(dacl.aces.size()) + ":";
    for (const AceInfo &ace : dacl.aces) {
        char szAce[64];
        std::snprintf(szAce, sizeof(szAce), " %s %08lx %s;",
                      ace.nType == ACCESS_DENIED_ACE_TYPE ? "deny"
                                                          : (ace.nType == ACCESS_ALLOWED_ACE_TYPE ? "allow" : "other"),
                      static_cast<unsigned long>(ace.dwMask), ace.bEveryone ? "world" : "other");
        text += szAce;
    }
    return text;
}
