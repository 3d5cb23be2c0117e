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
    const ravelgate::ScopedLibrary hServer(LoadLibraryA(dllPath.c_str()));
    if (!hServer)
        return HRESULT_FROM_WIN32(GetLastError());
    auto pfn =
        reinterpret_cast<HRESULT(WINAPI *)()>(reinterpret_cast<void *>(GetProcAddress(hServer.Get(), pszExport)));
    return pfn ? pfn() : E_NOTIMPL;
}

void WriteStoreValues(DWORD dwEnable, DWORD dwMaxRecipients)
{
    HKEY hKey = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, SettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &hKey, nullptr) !=
        ERROR_SUCCESS)
        return;
    SetDword(hKey, "RG:ENABLE", dwEnable);
    SetDword(hKey, "HMO:AutoClean", RAVELGATE_AUTOCLEAN_BIT);
    SetDword(hKey, "RG:PATTERN", 0);
    SetDword(hKey, "RG:MINTIMELIMIT", 0);
    SetDword(hKey, "RG:MAXRCPT", dwMaxRecipients);
    RegCloseKey(hKey);
}

void DeleteStoreValues()
{
    RegDeleteKeyA(HKEY_CURRENT_USER, SettingsKey);
}

bool MutexExists(const char *pszName)
{
    const ravelgate::ScopedHandle hMutex(OpenMutexA(SYNCHRONIZE, FALSE, pszName));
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
    m_hModule.Reset();
    m_pfnVerdict = nullptr;
    m_pfnUnInitialize = nullptr;
}

} // namespace keepingtest
