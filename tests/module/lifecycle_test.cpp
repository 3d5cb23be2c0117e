// Loading and unloading the real Tolvaran.dll: the two lifecycle exports,
// and where the module looks for its resource library.
#include "common/tolvaran_dll.h"
#include "detection/history_journal.h"
#include "support/unique_resource.h"

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <string>

using namespace ravelgate;

namespace {

using moduletest::BinFolder;
using moduletest::TolvaranDll;

TEST(ModuleLifecycle, UnInitializeWithoutInitializeReturnsOne)
{
    const TolvaranDll &dll = TolvaranDll::Get();
    ASSERT_NE(dll.pfnUnInitialize, nullptr);
    EXPECT_EQ(dll.pfnUnInitialize(), 1);
    EXPECT_EQ(dll.pfnUnInitialize(), 1) << "a second release with no history";
}

TEST(ModuleLifecycle, InitializeOpensTheHistoryAndUnInitializeReleasesIt)
{
    const TolvaranDll &dll = TolvaranDll::Get();
    ASSERT_NE(dll.pfnInitialize, nullptr);
    EXPECT_NE(dll.pfnInitialize(), 0);
    // The module's view keeps the region alive.
    ravelgate::ScopedHandle region(OpenFileMappingA(FILE_MAP_READ, FALSE, kHistoryRegionName));
    EXPECT_TRUE(region) << "no shared history after Initialize";
    region.Reset();

    const std::string journalName = std::string(kHistoryRegionName) + kHistoryJournalSuffix;
    ravelgate::ScopedHandle journal(OpenFileMappingA(FILE_MAP_READ, FALSE, journalName.c_str()));
    EXPECT_TRUE(journal) << "no journal beside the shared history after Initialize";
    journal.Reset();

    EXPECT_EQ(dll.pfnUnInitialize(), 1);
    region.Attach(OpenFileMappingA(FILE_MAP_READ, FALSE, kHistoryRegionName));
    EXPECT_FALSE(region) << "the region outlived the module's release";
    region.Reset();
    journal.Attach(OpenFileMappingA(FILE_MAP_READ, FALSE, journalName.c_str()));
    EXPECT_FALSE(journal) << "the journal outlived the module's release";

    // Usable again after a release.
    EXPECT_NE(dll.pfnInitialize(), 0);
    EXPECT_EQ(dll.pfnUnInitialize(), 1);
}

// Full long path of a module loaded in this process, "" when none has this base name.
std::string LoadedModulePath(const char *pszBaseName, const std::string &folder)
{
    std::string found;
    const ravelgate::ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId()));
    if (!snapshot)
        return found;
    MODULEENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL b = Module32First(snapshot.Get(), &entry); b; b = Module32Next(snapshot.Get(), &entry)) {
        char szLong[MAX_PATH] = {};
        if (!GetLongPathNameA(entry.szExePath, szLong, MAX_PATH))
            lstrcpynA(szLong, entry.szExePath, MAX_PATH);
        std::string path(szLong);
        if (lstrcmpiA(path.c_str(), (folder + pszBaseName).c_str()) == 0)
            found = path;
    }
    return found;
}

// A copy of the module in a drive's root finds Ravelpack.dll in that root
// (C:\ keeps its backslash, one backslash before the name), loads it at
// attach and frees it at the last detach.
class DriveRootModule : public ::testing::Test
{
protected:
    const std::string m_root = "C:\\";
    const std::string m_module = m_root + RAVELGATE_MODULE_NAME;
    const std::string m_library = m_root + "Ravelpack.dll";

    void SetUp() override
    {
        ASSERT_TRUE(CopyFileA((BinFolder() + RAVELGATE_MODULE_NAME).c_str(), m_module.c_str(), FALSE));
    }
    void TearDown() override
    {
        DeleteFileA(m_module.c_str());
        DeleteFileA(m_library.c_str());
    }
};

TEST_F(DriveRootModule, LoadsTheResourceLibraryFromTheRoot)
{
    ASSERT_TRUE(CopyFileA((BinFolder() + "Ravelpack.dll").c_str(), m_library.c_str(), FALSE));
    ravelgate::ScopedLibrary module(LoadLibraryA(m_module.c_str()));
    ASSERT_TRUE(module);
    EXPECT_EQ(LoadedModulePath("Ravelpack.dll", m_root), m_library);

    module.Reset();
    EXPECT_EQ(LoadedModulePath(RAVELGATE_MODULE_NAME, m_root), "");
    EXPECT_EQ(LoadedModulePath("Ravelpack.dll", m_root), "") << "freed at the last detach";
}

TEST_F(DriveRootModule, WorksWithoutItsResourceLibrary)
{
    const ravelgate::ScopedLibrary module(LoadLibraryA(m_module.c_str()));
    ASSERT_TRUE(module);
    EXPECT_EQ(LoadedModulePath("Ravelpack.dll", m_root), "");
    auto pfnVerdict = moduletest::ProcAddress<PFN_Ravelgate_IsPossibleFromWorm>(module.Get(), RAVELGATE_EXPORT_VERDICT);
    ASSERT_NE(pfnVerdict, nullptr);
    const ravelgate::ScopedHandle skip(CreateEventA(nullptr, TRUE, TRUE, nullptr));
    EXPECT_EQ(pfnVerdict(nullptr, skip.Get(), 0), VerdictAllow);
}

} // namespace
