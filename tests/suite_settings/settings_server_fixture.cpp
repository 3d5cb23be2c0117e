#include "suite_settings/settings_server_fixture.h"

const char kSettingsKey[] = "Software\\Ravelgate\\Settings";

void SettingsServerTest::SetUp()
{
    m_hrCom = CoInitialize(nullptr);
    ASSERT_TRUE(SUCCEEDED(m_hrCom));
    ClearSettings();
    m_hServer = LoadLibraryA("RavelSettings.dll");
    ASSERT_NE(nullptr, m_hServer) << "RavelSettings.dll beside the test, error " << GetLastError();
    auto pfnRegister =
        reinterpret_cast<HRESULT(WINAPI *)()>(reinterpret_cast<void *>(GetProcAddress(m_hServer, "DllRegisterServer")));
    ASSERT_NE(nullptr, pfnRegister);
    ASSERT_EQ(S_OK, pfnRegister());
}

void SettingsServerTest::TearDown()
{
    if (m_hServer) {
        auto pfnUnregister = reinterpret_cast<HRESULT(WINAPI *)()>(
            reinterpret_cast<void *>(GetProcAddress(m_hServer, "DllUnregisterServer")));
        if (pfnUnregister) {
            EXPECT_EQ(S_OK, pfnUnregister());
        }
        FreeLibrary(m_hServer);
    }
    DeleteSettingsKey();
    if (SUCCEEDED(m_hrCom))
        CoUninitialize();
}

void SettingsServerTest::ClearSettings()
{
    DeleteSettingsKey();
    // An empty key: a user who has used the store before and keeps no
    // values, so the store makes none of its own.
    HKEY hKey = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &hKey, nullptr));
    RegCloseKey(hKey);
}

void SettingsServerTest::DeleteSettingsKey()
{
    LONG lError = RegDeleteKeyA(HKEY_CURRENT_USER, kSettingsKey);
    ASSERT_TRUE(lError == ERROR_SUCCESS || lError == ERROR_FILE_NOT_FOUND) << lError;
}

DWORD SettingsServerTest::ValueCount()
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return 0;
    DWORD nValues = 0;
    RegQueryInfoKeyA(hKey, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &nValues, nullptr, nullptr, nullptr,
                     nullptr);
    RegCloseKey(hKey);
    return nValues;
}

void SettingsServerTest::WriteDword(const char *pszName, DWORD dwValue)
{
    HKEY hKey = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &hKey, nullptr));
    EXPECT_EQ(ERROR_SUCCESS,
              RegSetValueExA(hKey, pszName, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&dwValue), sizeof(dwValue)));
    RegCloseKey(hKey);
}

void SettingsServerTest::WriteText(const char *pszName, const char *pszText)
{
    HKEY hKey = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &hKey, nullptr));
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(hKey, pszName, 0, REG_SZ, reinterpret_cast<const BYTE *>(pszText),
                                            static_cast<DWORD>(strlen(pszText) + 1)));
    RegCloseKey(hKey);
}

bool SettingsServerTest::ReadDword(const char *pszName, DWORD *pdwValue)
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS)
        return false;
    DWORD dwType = 0;
    DWORD cb = sizeof(*pdwValue);
    LONG lError = RegQueryValueExA(hKey, pszName, nullptr, &dwType, reinterpret_cast<BYTE *>(pdwValue), &cb);
    RegCloseKey(hKey);
    return lError == ERROR_SUCCESS && dwType == REG_DWORD;
}

bool SettingsServerTest::HasValue(const char *pszName)
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS)
        return false;
    LONG lError = RegQueryValueExA(hKey, pszName, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(hKey);
    return lError == ERROR_SUCCESS;
}

SettingsStore *SettingsServerTest::CreateStore()
{
    SettingsStore *pStore = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_SettingsStore, nullptr, CLSCTX_INPROC_SERVER, IID_SettingsStore,
                                  reinterpret_cast<void **>(&pStore));
    EXPECT_EQ(S_OK, hr);
    return pStore;
}
