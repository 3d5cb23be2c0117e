/*
 * Finds out which files and registered components are in place and turns each gap into a finding
 * with its consequence. Files are looked for directly, components through the InprocServer32 entry
 * of their class, which counts only when the file it names exists. CheckHostSetup gathers its
 * findings instead of stopping at the first, so that main can print them all before it gives up on
 * an error.
 */
#include "suite/host/host_setup.h"

#include <windows.h>

#include <ravelgate/ravelgate.h>

#include "support/unique_resource.h"

namespace ravelhost {

namespace {

// The classes of the suite's components, as registered under HKCR\CLSID.
const char kStoreClass[] = "{939D50BC-F0C0-4CD3-9182-1DE522B25378}";
const char kDialogClass[] = "{C5EEBA29-CE90-48FD-9E12-1B8B88053D76}";

bool FileExists(const std::string &path)
{
    DWORD dwAttributes = GetFileAttributesA(path.c_str());
    return dwAttributes != INVALID_FILE_ATTRIBUTES && !(dwAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The file a class is registered to, when that file exists; else empty.
std::string RegisteredServer(const char *pszClass)
{
    ravelgate::ScopedRegistryKey key;
    std::string path = std::string("CLSID\\") + pszClass + "\\InprocServer32";
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE, key.Receive()) != ERROR_SUCCESS)
        return std::string();
    // One byte larger than the size passed in and zero-filled, because the registry may hold a
    // string without its terminator. A value that does not fit makes the query fail and counts as
    // not registered.
    char szServer[MAX_PATH + 1] = {};
    DWORD cbServer = MAX_PATH;
    DWORD dwType = 0;
    if (RegQueryValueExA(key.Get(), nullptr, nullptr, &dwType, reinterpret_cast<BYTE *>(szServer), &cbServer) !=
            ERROR_SUCCESS ||
        (dwType != REG_SZ && dwType != REG_EXPAND_SZ))
        return std::string();
    return FileExists(szServer) ? std::string(szServer) : std::string();
}

// The UI library is found through its locator's registration: the library
// lies in that file's folder.
bool UiLibraryRegistered()
{
    std::string locator = RegisteredServer(RAVELGATE_UI_LIBRARY_LOCATOR_TEXT);
    // An unregistered locator gives an empty string and a bare file name has no backslash; both
    // end in npos and count as no library.
    size_t nSlash = locator.find_last_of('\\');
    return nSlash != std::string::npos && FileExists(locator.substr(0, nSlash + 1) + RAVELGATE_UI_LIBRARY_NAME);
}

} // namespace

std::vector<SetupFinding> CheckHostSetup(const std::string &moduleFolder, bool bQueryOnly)
{
    std::vector<SetupFinding> findings;
    if (!bQueryOnly) {
        if (!FileExists(moduleFolder + "Ravelpack.dll"))
            findings.push_back({true, "Ravelpack.dll is missing beside " RAVELGATE_MODULE_NAME
                                      ": an alert would show no title, no text and blank buttons"});
        if (!FileExists(moduleFolder + "Hullpack.dll"))
            findings.push_back(
                {true, "Hullpack.dll is missing beside " RAVELGATE_MODULE_NAME ": an alert would show no images"});
    }
    if (RegisteredServer(kStoreClass).empty())
        findings.push_back({false, "no settings store registered: the module uses its defaults"});
    if (bQueryOnly)
        return findings;
    bool bUi = UiLibraryRegistered();
    bool bDialog = !RegisteredServer(kDialogClass).empty();
    // Both missing has to be tested first: the next branch alone would promise an HTML dialog that
    // is not there either.
    if (!bUi && !bDialog)
        findings.push_back({false, "no UI library and no HTML dialog component registered: a detection asks "
                                   "nobody and the e-mail goes"});
    else if (!bUi)
        findings.push_back({false, "no UI library registered: a detection shows the HTML alert dialog at once"});
    else if (!bDialog)
        findings.push_back({false, "no HTML dialog component registered: \"Show details\" in an alert shows "
                                   "nothing more"});
    return findings;
}

} // namespace ravelhost
