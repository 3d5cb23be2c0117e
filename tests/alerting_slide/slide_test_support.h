// Fixtures shared by the alerting tests: the fake UI library, the locator
// registration, the module's globals, and observers of the temporary
// folder and the C runtime heap.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "fake_ui.h"
#include "fakes_html/fake_html_dialog.h"
#include "support/unique_resource.h"

namespace slidetest {

// Folder of the running executable (the bin folder), without a backslash.
std::string BinFolder();

// The fake UI library, kept loaded for the test's length so that its
// configuration outlives the module's own load and free of it.
class FakeUi
{
public:
    FakeUi();

    bool Loaded() const { return m_pfnConfigure && m_pfnGetState; }
    void Configure(const FakeUiConfig &config);
    FakeUiState State() const;
    HMODULE Module() const { return m_hModule.Get(); }

    // A configuration that answers nCode at once.
    static FakeUiConfig Answering(LONG nCode);

private:
    ravelgate::ScopedLibrary m_hModule;
    PFN_FakeUi_Configure m_pfnConfigure = nullptr;
    PFN_FakeUi_GetState m_pfnGetState = nullptr;
};

// HKCR\CLSID\<locator>\<pszSubkey> default value = sValue, removed again
// (with the whole class key) when the object goes.
class LocatorRegistration
{
public:
    explicit LocatorRegistration(const std::string &sValue, const char *pszSubkey = "InprocServer32",
                                 const char *pszClsid = RAVELGATE_UI_LIBRARY_LOCATOR_TEXT);
    ~LocatorRegistration();
    LocatorRegistration(const LocatorRegistration &) = delete;
    LocatorRegistration &operator=(const LocatorRegistration &) = delete;

    bool Written() const { return m_bWritten; }
    static void RemoveAll(const char *pszClsid = RAVELGATE_UI_LIBRARY_LOCATOR_TEXT);

private:
    std::string m_sClsid;
    bool m_bWritten = false;
};

// The module's process globals for one test: the real resource library,
// marker image handles, and the module handle whose folder the layout
// reader uses. Restored on destruction.
class ModuleGlobalsScope
{
public:
    explicit ModuleGlobalsScope(HMODULE hModuleInstance = nullptr, bool bResourceLibrary = true);
    ~ModuleGlobalsScope();
    ModuleGlobalsScope(const ModuleGlobalsScope &) = delete;
    ModuleGlobalsScope &operator=(const ModuleGlobalsScope &) = delete;

    HMODULE Resources() const { return m_hResources.Get(); }
    static HANDLE Marker(int nIndex)
    {
        return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x5100 + nIndex * 0x10));
    }

private:
    ravelgate::ScopedLibrary m_hResources; // freed after the globals are restored
    HMODULE m_hSavedResources;
    HINSTANCE m_hSavedInstance;
    HANDLE m_ahSavedIcons[5];
};

// A resource library of the test folder loaded for its folder.
class LoadedLibrary
{
public:
    explicit LoadedLibrary(const std::string &sPath) : m_hModule(LoadLibraryA(sPath.c_str())) {}
    HMODULE Get() const { return m_hModule.Get(); }

private:
    ravelgate::ScopedLibrary m_hModule;
};

// The HTML dialog component registered but refusing to be created. The
// module cannot tell it from a missing one, and Wine answers it at once
// where an unregistered class costs seconds of waiting for a local server.
fakes::FakeHtmlOptions RefusingHtml();

// Names of the files "vxm*.tmp" in the user's temporary folder.
std::vector<std::string> TempLayoutFiles();

// In-use blocks of the C runtime heap.
struct HeapCensus
{
    size_t nBlocks = 0;
    size_t nBytes = 0;
    bool bWalked = false;
};
HeapCensus TakeHeapCensus();
// true when p is the start of an in-use C runtime heap block.
bool IsHeapBlockInUse(const void *p);

// A string resource of hModule, empty when missing.
std::string LoadText(HMODULE hModule, UINT nId);

// Reads a whole text file.
std::string ReadFileText(const std::string &sPath);

// One alert about similar e-mails through the coordinator, as the module
// raises it, with the given subject; the verdict.
int ShowSimilarMailsAlert(const char *pszSubject);

} // namespace slidetest
