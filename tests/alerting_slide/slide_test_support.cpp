/*
 * Sets up the surroundings of the slide alert for the tests and reads back what happened in them.
 * FakeUi is configured before an alert and asked for its state afterwards. LocatorRegistration and
 * ModuleGlobalsScope change the registry and the module's globals when constructed and undo that
 * when destroyed, so they must live as long as the alert under test. The remaining functions take
 * snapshots of temporary files and the heap, load expected texts, or run a whole alert for a given
 * subject.
 */
#include "slide_test_support.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alerting/worm_alert.h"
#include "common/bin_folder.h"
#include "support/process_globals.h"
#include "support/icon_set.h"
#include "support/unique_resource.h"

using namespace ravelgate;

namespace slidetest {

std::string BinFolder()
{
    std::string sFolder = ::BinFolder();
    // The shared function's path ends in a separator; dropping it lets callers append "\\name"
    // themselves.
    sFolder.pop_back();
    return sFolder;
}

FakeUi::FakeUi()
{
    m_hModule.Attach(LoadLibraryA((BinFolder() + "\\fakeui\\" RAVELGATE_UI_LIBRARY_NAME).c_str()));
    if (!m_hModule)
        return;
    // The step through void * avoids compiler warnings about casting between unrelated function
    // types.
    m_pfnConfigure = reinterpret_cast<PFN_FakeUi_Configure>(
        reinterpret_cast<void *>(GetProcAddress(m_hModule.Get(), "FakeUi_Configure")));
    m_pfnGetState = reinterpret_cast<PFN_FakeUi_GetState>(
        reinterpret_cast<void *>(GetProcAddress(m_hModule.Get(), "FakeUi_GetState")));
}

void FakeUi::Configure(const FakeUiConfig &config)
{
    if (m_pfnConfigure)
        m_pfnConfigure(&config);
}

FakeUiState FakeUi::State() const
{
    // Zeroed first, so without the export the caller sees no calls rather than random counts.
    FakeUiState state = {};
    if (m_pfnGetState)
        m_pfnGetState(&state);
    return state;
}

FakeUiConfig FakeUi::Answering(LONG nCode)
{
    // Zeroed results make both library functions succeed unless the test sets another value.
    FakeUiConfig config = {};
    config.anAnswers[0] = nCode;
    config.nAnswers = 1;
    lstrcpyA(config.szTag, "ui");
    return config;
}

namespace {

std::string ClassKey(const std::string &sClsid)
{
    return "CLSID\\" + sClsid;
}

} // namespace

LocatorRegistration::LocatorRegistration(const std::string &sValue, const char *pszSubkey, const char *pszClsid)
    : m_sClsid(pszClsid)
{
    // Clears both subkeys, so that afterwards only the one named by pszSubkey exists.
    RemoveAll(pszClsid);
    ravelgate::ScopedRegistryKey regKey;
    const std::string sKey = ClassKey(m_sClsid) + "\\" + pszSubkey;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, sKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, regKey.Receive(),
                        nullptr) != ERROR_SUCCESS)
        return;
    // A null name addresses the key's default value; the + 1 stores the terminating zero as well.
    m_bWritten = RegSetValueExA(regKey.Get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(sValue.c_str()),
                                static_cast<DWORD>(sValue.size() + 1)) == ERROR_SUCCESS;
}

LocatorRegistration::~LocatorRegistration()
{
    RemoveAll(m_sClsid.c_str());
}

// RegDeleteKeyA refuses a key that still has subkeys, so the children go first. Errors are ignored
// because the keys are often absent.
void LocatorRegistration::RemoveAll(const char *pszClsid)
{
    const std::string sKey = ClassKey(pszClsid);
    RegDeleteKeyA(HKEY_CLASSES_ROOT, (sKey + "\\InprocServer32").c_str());
    RegDeleteKeyA(HKEY_CLASSES_ROOT, (sKey + "\\LocalServer32").c_str());
    RegDeleteKeyA(HKEY_CLASSES_ROOT, sKey.c_str());
}

ModuleGlobalsScope::ModuleGlobalsScope(HMODULE hModuleInstance, bool bResourceLibrary)
    : m_hSavedResources(ResourceLibrary), m_hSavedInstance(ModuleInstance)
{
    for (int i = 0; i < 5; ++i) {
        m_ahSavedIcons[i] = IconSet[i];
        // Each slot gets its own marker, so a test can tell which one the module used.
        IconSet[i] = Marker(i);
    }
    // If not requested or not loadable, ResourceLibrary becomes null for the scope's lifetime.
    if (bResourceLibrary)
        m_hResources.Attach(LoadLibraryA((BinFolder() + "\\Ravelpack.dll").c_str()));
    ResourceLibrary = m_hResources.Get();
    ModuleInstance = hModuleInstance;
}

ModuleGlobalsScope::~ModuleGlobalsScope()
{
    for (int i = 0; i < 5; ++i)
        IconSet[i] = m_ahSavedIcons[i];
    ResourceLibrary = m_hSavedResources;
    ModuleInstance = m_hSavedInstance;
    // Released last, once ResourceLibrary no longer refers to it.
    m_hResources.Reset();
}

fakes::FakeHtmlOptions RefusingHtml()
{
    fakes::FakeHtmlOptions options;
    // The error COM itself reports for a component that is not registered.
    options.hrCreateInstance = REGDB_E_CLASSNOTREG;
    return options;
}

std::vector<std::string> TempLayoutFiles()
{
    std::vector<std::string> names;
    char szTemp[MAX_PATH] = {};
    GetTempPathA(sizeof szTemp, szTemp);
    WIN32_FIND_DATAA data;
    // GetTempPathA returns a path ending in a backslash, so the pattern follows directly.
    const ScopedFindHandle hFind(FindFirstFileA((std::string(szTemp) + "vxm*.tmp").c_str(), &data));
    if (!hFind)
        return names;
    do
        names.push_back(data.cFileName);
    while (FindNextFileA(hFind.Get(), &data));
    return names;
}

HeapCensus TakeHeapCensus()
{
    HeapCensus census;
    // A zeroed entry makes _heapwalk start at the first block.
    _HEAPINFO info = {};
    int nStatus;
    while ((nStatus = _heapwalk(&info)) == _HEAPOK) {
        if (info._useflag == _USEDENTRY) {
            ++census.nBlocks;
            census.nBytes += info._size;
        }
    }
    // Only _HEAPEND means that the whole heap was visited; another status ends the loop early and
    // leaves the totals partial.
    census.bWalked = nStatus == _HEAPEND;
    return census;
}

bool IsHeapBlockInUse(const void *p)
{
    _HEAPINFO info = {};
    while (_heapwalk(&info) == _HEAPOK) {
        if (info._pentry == p)
            return info._useflag == _USEDENTRY;
    }
    // A freed block may have been merged with a neighbour and have no entry left, which also
    // counts as not in use.
    return false;
}

std::string LoadText(HMODULE hModule, UINT nId)
{
    // Stays empty when the module is null or lacks the string.
    char szText[512] = {};
    if (hModule)
        LoadStringA(hModule, nId, szText, sizeof szText);
    return szText;
}

std::string ReadFileText(const std::string &sPath)
{
    std::string sText;
    // A file that cannot be opened gives the same empty text as an empty one.
    if (FILE *pFile = std::fopen(sPath.c_str(), "rb")) {
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pFile)) > 0)
            sText.append(buffer, n);
        std::fclose(pFile);
    }
    return sText;
}

int ShowSimilarMailsAlert(const char *pszSubject)
{
    EmailInfo info;
    std::memset(&info, 0, sizeof info);
    // A writable copy, which must outlive Show because info only points into it.
    std::string subject(pszSubject);
    info.pszSubject = &subject[0];
    const DetectionSettings settings = DefaultDetectionSettings();
    WormAlert alert;
    alert.Init(&info, &settings, ReasonSimilarMails);
    const int nVerdict = alert.Show();
    // The caption left in info belongs to the caller, who frees it after Show; null is harmless
    // here.
    std::free(info.pszAlertCaption);
    return nVerdict;
}

} // namespace slidetest
