/*
 * Puts a settings store and the module under test in place for the tests, and takes them away
 * again. Registration loads a server DLL just for one call. The write and delete helpers share one
 * key under HKEY_CURRENT_USER. The module's two exports are looked up once at construction and
 * called through stored pointers until the library is freed.
 */
#include "module_keeping/keeping_fixture.h"

namespace keepingtest {

namespace {

const char SettingsKey[] = "Software\\Ravelgate\\Settings";

void SetDword(HKEY hKey, const char *pszName, DWORD dwValue)
{
    RegSetValueExA(hKey, pszName, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&dwValue), sizeof dwValue);
}

} // namespace

HRESULT CallRegistration(const std::string &dllPath, const char *pszExport)
{
    // Holds the library until the function returns, so the export called below runs while its code
    // is still mapped.
    const ravelgate::ScopedLibrary hServer(LoadLibraryA(dllPath.c_str()));
    if (!hServer)
        return HRESULT_FROM_WIN32(GetLastError());
    auto pfn =
        reinterpret_cast<HRESULT(WINAPI *)()>(reinterpret_cast<void *>(GetProcAddress(hServer.Get(), pszExport)));
    return pfn ? pfn() : E_NOTIMPL;
}

void WriteStoreValues(DWORD dwEnable, DWORD dwMaxRecipients)
{
    ravelgate::ScopedRegistryKey key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, SettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.Receive(),
                        nullptr) != ERROR_SUCCESS)
        return;
    SetDword(key.Get(), "RG:ENABLE", dwEnable);
    SetDword(key.Get(), "HMO:AutoClean", RAVELGATE_AUTOCLEAN_BIT);
    SetDword(key.Get(), "RG:PATTERN", 0);
    SetDword(key.Get(), "RG:MINTIMELIMIT", 0);
    SetDword(key.Get(), "RG:MAXRCPT", dwMaxRecipients);
}

void DeleteStoreValues()
{
    RegDeleteKeyA(HKEY_CURRENT_USER, SettingsKey);
}

bool MutexExists(const char *pszName)
{
    const ravelgate::ScopedHandle hMutex(OpenMutexA(SYNCHRONIZE, FALSE, pszName));
    // Any error but "not found", such as access denied, still means that the mutex exists.
    if (!hMutex)
        return GetLastError() != ERROR_FILE_NOT_FOUND;
    return true;
}

ModuleUnderTest::ModuleUnderTest()
{
    m_hModule.Attach(LoadLibraryA((BinFolder() + RAVELGATE_MODULE_NAME).c_str()));
    if (!m_hModule)
        return;
    m_pfnVerdict = reinterpret_cast<PFN_Ravelgate_IsPossibleFromWorm>(
        reinterpret_cast<void *>(GetProcAddress(m_hModule.Get(), RAVELGATE_EXPORT_VERDICT)));
    m_pfnUnInitialize = reinterpret_cast<PFN_Ravelgate_UnInitialize>(
        reinterpret_cast<void *>(GetProcAddress(m_hModule.Get(), RAVELGATE_EXPORT_UNINITIALIZE)));
}

void ModuleUnderTest::Free()
{
    // The pointers lead into the library just let go; clearing them makes Loaded() false
    // afterwards.
    m_hModule.Reset();
    m_pfnVerdict = nullptr;
    m_pfnUnInitialize = nullptr;
}

} // namespace keepingtest
