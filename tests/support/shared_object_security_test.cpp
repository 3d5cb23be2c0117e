// The access list of the module's named objects, read back from the objects.
#include <gtest/gtest.h>

#include <string>

#include "common/child_process.h"
#include "dacl_reader.h"
#include "detection/history_region.h"
#include "detection/send_history.h"
#include "support/named_mutex.h"
#include "support/os_version.h"
#include "support/shared_object_security.h"

using namespace ravelgate;

namespace {

std::string UniqueName(const char *pszStem)
{
    return std::string(pszStem) + "_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount());
}

// Deny WRITE_DAC | WRITE_OWNER to Everyone first, then allow everything.
// Wine keeps GENERIC_ALL in the stored entry as given (measured), so that
// is what the object carries.
void ExpectModuleAccessList(const DaclInfo &dacl)
{
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), dacl.dwError);
    ASSERT_TRUE(dacl.bPresent);
    ASSERT_EQ(2u, dacl.aces.size()) << DescribeDacl(dacl);
    EXPECT_EQ(ACCESS_DENIED_ACE_TYPE, dacl.aces[0].nType);
    EXPECT_EQ(static_cast<DWORD>(WRITE_DAC | WRITE_OWNER), dacl.aces[0].dwMask);
    EXPECT_TRUE(dacl.aces[0].bEveryone);
    EXPECT_EQ(ACCESS_ALLOWED_ACE_TYPE, dacl.aces[1].nType);
    EXPECT_EQ(static_cast<DWORD>(GENERIC_ALL), dacl.aces[1].dwMask);
    EXPECT_TRUE(dacl.aces[1].bEveryone);
}

} // namespace

// Windows 9x keeps no access lists: the module makes its objects without one
// there, so there is nothing of ours to read back.
#define SKIP_WITHOUT_ACCESS_LISTS()                                                                                    \
    if (IsNt4OrLater() != 1)                                                                                           \
    GTEST_SKIP() << "a Windows 9x process: named objects carry no access list"

TEST(SharedObjectSecurity, BuildsTheDescriptorAndAttributes)
{
    SharedObjectSecurity security;
    ASSERT_TRUE(security.Build());
    SECURITY_ATTRIBUTES *pAttributes = security.Attributes();
    EXPECT_EQ(12u, pAttributes->nLength);
    EXPECT_FALSE(pAttributes->bInheritHandle);
    PSECURITY_DESCRIPTOR pDescriptor = pAttributes->lpSecurityDescriptor;
    ASSERT_TRUE(IsValidSecurityDescriptor(pDescriptor));

    BOOL bPresent = FALSE, bDefaulted = TRUE;
    PACL pAcl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(pDescriptor, &bPresent, &pAcl, &bDefaulted));
    EXPECT_TRUE(bPresent);
    EXPECT_FALSE(bDefaulted);
    ASSERT_NE(nullptr, pAcl);
    EXPECT_EQ(ACL_REVISION, pAcl->AclRevision);
    EXPECT_EQ(2, pAcl->AceCount);

    PSID pOwner = reinterpret_cast<PSID>(1), pGroup = reinterpret_cast<PSID>(1);
    BOOL bOwnerDefaulted = FALSE, bGroupDefaulted = FALSE;
    ASSERT_TRUE(GetSecurityDescriptorOwner(pDescriptor, &pOwner, &bOwnerDefaulted));
    ASSERT_TRUE(GetSecurityDescriptorGroup(pDescriptor, &pGroup, &bGroupDefaulted));
    EXPECT_EQ(nullptr, pOwner);
    EXPECT_EQ(nullptr, pGroup);

    // The list the descriptor carries, before any object mapped it.
    for (DWORD i = 0; i < 2; ++i) {
        ACCESS_ALLOWED_ACE *pAce = nullptr;
        ASSERT_TRUE(GetAce(pAcl, i, reinterpret_cast<void **>(&pAce)));
        EXPECT_EQ(i == 0 ? ACCESS_DENIED_ACE_TYPE : ACCESS_ALLOWED_ACE_TYPE, pAce->Header.AceType);
        EXPECT_EQ(i == 0 ? static_cast<DWORD>(0x000C0000) : static_cast<DWORD>(GENERIC_ALL), pAce->Mask);
    }
}

TEST(SharedObjectSecurity, NewMutexCarriesTheModuleAccessList)
{
    SKIP_WITHOUT_ACCESS_LISTS();
    const std::string name = UniqueName("rg_acl_mutex");
    NamedMutex mutex;
    ASSERT_TRUE(mutex.Create(name.c_str(), FALSE));
    ExpectModuleAccessList(ReadKernelObjectDacl(mutex.Handle()));
}

TEST(SharedObjectSecurity, HistoryRegionCarriesTheModuleAccessList)
{
    SKIP_WITHOUT_ACCESS_LISTS();
    SendHistory::Release();
    SendHistory *history = SendHistory::Instance();
    ASSERT_NE(nullptr, history);
    ASSERT_NE(nullptr, history->Header());
    ravelgate::ScopedHandle region(OpenFileMappingA(READ_CONTROL | FILE_MAP_READ, FALSE, kHistoryRegionName));
    ASSERT_TRUE(region);
    ExpectModuleAccessList(ReadKernelObjectDacl(region.Get()));
    // Its journal can rewrite it, so it is guarded no less.
    const std::string journalName = std::string(kHistoryRegionName) + kHistoryJournalSuffix;
    ravelgate::ScopedHandle journal(OpenFileMappingA(READ_CONTROL | FILE_MAP_READ, FALSE, journalName.c_str()));
    ASSERT_TRUE(journal);
    ExpectModuleAccessList(ReadKernelObjectDacl(journal.Get()));

    ravelgate::ScopedHandle stats(OpenMutexA(READ_CONTROL, FALSE, kStatsMutexName));
    ASSERT_TRUE(stats);
    ExpectModuleAccessList(ReadKernelObjectDacl(stats.Get()));
    SendHistory::Release();
}

TEST(SharedObjectSecurity, SecondProcessIsRefusedCreationAndOpensForSynchronizeOnly)
{
    SKIP_WITHOUT_ACCESS_LISTS();
    const std::string name = UniqueName("rg_acl_second");
    NamedMutex mine;
    ASSERT_TRUE(mine.Create(name.c_str(), FALSE));

    std::string output;
    ASSERT_EQ(0, RunChild(SiblingPath("named_object_child.exe"), "open " + name, &output));
    const std::vector<std::string> lines = SplitLines(output);
    const std::vector<std::string> expected = {
        "create 0 5", // CreateMutexA with the access list: access denied
        "handle 1",   // ...so the handle comes from OpenMutexA
        "wait 1",       "release 1",
        "dacl error 5", // SYNCHRONIZE alone cannot even read the list
    };
    EXPECT_EQ(expected, lines) << output;

    // The child released what it held: this process can take it.
    EXPECT_TRUE(mine.Wait(0));
    mine.Release();
}
