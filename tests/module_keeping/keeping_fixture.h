// What the module keeps between calls, seen from a host: the reference
// settings store registered in this prefix with values under the test's
// control, the real Tolvaran.dll loaded by the test itself (so that it can
// be freed), and an e-mail with three recipients.
#pragma once

#include <windows.h>

#include <ravelgate/ravelgate.h>

#include <string>

#include "common/bin_folder.h"
#include "common/process_counts.h"
#include "support/unique_resource.h"

namespace keepingtest {

// "RG:MAXRCPT" values: the recipient test on with a limit the e-mail
// reaches (it fires; automatic clean turns that into verdict 2 without an
// alert), or one it does not reach.
constexpr DWORD RecipientLimitReached = 0x00010003;
constexpr DWORD RecipientLimitFar = 0x0001FFFF;
constexpr const char *TestRecipients = "a@example.org;b@example.org;c@example.org";

using ::BinFolder;

// DllRegisterServer or DllUnregisterServer of a server DLL, loaded for the
// call and freed again.
HRESULT CallRegistration(const std::string &dllPath, const char *pszExport);

// The store's values: the feature on, automatic clean on, the similar-mail
// and send-rate tests off, the recipient test as given.
void WriteStoreValues(DWORD dwEnable, DWORD dwMaxRecipients);
void DeleteStoreValues();

// Whether the named mutex exists at all (some process holds a handle).
bool MutexExists(const char *pszName);

using ::HandleCount;

// Tolvaran.dll from the bin folder, freed by Free() or the destructor.
class ModuleUnderTest
{
public:
    ModuleUnderTest();
    ModuleUnderTest(const ModuleUnderTest &) = delete;
    ModuleUnderTest &operator=(const ModuleUnderTest &) = delete;

    bool Loaded() const { return m_pfnVerdict && m_pfnUnInitialize; }
    LONG Verdict(IUnknown *pMailItem) const { return m_pfnVerdict(pMailItem, nullptr, 0); }
    LONG UnInitialize() const { return m_pfnUnInitialize(); }
    void Free();

private:
    ravelgate::ScopedLibrary m_hModule;
    PFN_Ravelgate_IsPossibleFromWorm m_pfnVerdict = nullptr;
    PFN_Ravelgate_UnInitialize m_pfnUnInitialize = nullptr;
};

} // namespace keepingtest
