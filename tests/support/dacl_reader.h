// Reads back the access list a kernel object really carries.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct AceInfo
{
    BYTE nType; // ACCESS_ALLOWED_ACE_TYPE, ACCESS_DENIED_ACE_TYPE, ...
    DWORD dwMask;
    bool bEveryone; // the trustee is the world SID
};

struct DaclInfo
{
    DWORD dwError = ERROR_SUCCESS; // of GetSecurityInfo
    bool bPresent = false;         // false: no access list at all
    std::vector<AceInfo> aces;
};

DaclInfo ReadKernelObjectDacl(HANDLE hObject);

// "error 5", "none", or "2: deny 000c0000 world; allow 001f0001 world"
std::string DescribeDacl(const DaclInfo &dacl);
