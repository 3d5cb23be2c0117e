/*
 * Registers the settings server and resets its registry key around each test, and gives tests a
 * route to the registry that bypasses the store. SetUp joins COM, empties the key, loads the DLL
 * and registers it through its own export; TearDown undoes these steps and copes with a SetUp that
 * stopped halfway. The registry helpers open the key afresh on each call, so they see only what
 * has been written there, not what a store object still stages. CreateStore goes through COM
 * activation and therefore needs the registration in place.
 */
#include "suite_settings/settings_server_fixture.h"
#include "support/unique_resource.h"

const char kSettingsKey[] = "Software\\Ravelgate\\Settings";

void SettingsServerTest::SetUp()
{
    // Kept for TearDown: each successful CoInitialize, S_FALSE included, needs one matching
    // CoUninitialize, and a failed one needs none.
    m_hrCom = CoInitialize(nullptr);
    ASSERT_TRUE(SUCCEEDED(m_hrCom));
    ClearSettings();
    m_hServer.Attach(LoadLibraryA("RavelSettings.dll"));
    ASSERT_NE(nullptr, m_hServer.Get()) << "RavelSettings.dll beside the test, error " << GetLastError();
    auto pfnRegister = reinterpret_cast<HRESULT(WINAPI *)()>(
        reinterpret_cast<void *>(GetProcAddress(m_hServer.Get(), "DllRegisterServer")));
    ASSERT_NE(nullptr, pfnRegister);
    ASSERT_EQ(S_OK, pfnRegister());
}

// Runs even after SetUp failed an assertion, so the library and the COM result are each checked
// before they are used.
void SettingsServerTest::TearDown()
{
    if (m_hServer) {
        auto pfnUnregister = reinterpret_cast<HRESULT(WINAPI *)()>(
            reinterpret_cast<void *>(GetProcAddress(m_hServer.Get(), "DllUnregisterServer")));
        if (pfnUnregister) {
            EXPECT_EQ(S_OK, pfnUnregister());
        }
        // Freed only after the unregister call, because pfnUnregister points into this DLL.
        m_hServer.Reset();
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
    ravelgate::ScopedRegistryKey regKey;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                             regKey.Receive(), nullptr));
}

void SettingsServerTest::DeleteSettingsKey()
{
    LONG lError = RegDeleteKeyA(HKEY_CURRENT_USER, kSettingsKey);
    // A key that was never there is fine, so this can be called twice in a row or for a user
    // without settings.
    ASSERT_TRUE(lError == ERROR_SUCCESS || lError == ERROR_FILE_NOT_FOUND) << lError;
}

DWORD SettingsServerTest::ValueCount()
{
    ravelgate::ScopedRegistryKey regKey;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, regKey.Receive()) != ERROR_SUCCESS)
        return 0;
    DWORD nValues = 0;
    RegQueryInfoKeyA(regKey.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &nValues, nullptr, nullptr,
                     nullptr, nullptr);
    regKey.Reset();
    return nValues;
}

void SettingsServerTest::WriteDword(const char *pszName, DWORD dwValue)
{
    ravelgate::ScopedRegistryKey regKey;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                             regKey.Receive(), nullptr));
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(regKey.Get(), pszName, 0, REG_DWORD,
                                            reinterpret_cast<const BYTE *>(&dwValue), sizeof(dwValue)));
}

void SettingsServerTest::WriteText(const char *pszName, const char *pszText)
{
    ravelgate::ScopedRegistryKey regKey;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                             regKey.Receive(), nullptr));
    // The size counts the terminating null, as REG_SZ data should: "Ann Example" is 11 characters,
    // so 12 bytes are written.
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(regKey.Get(), pszName, 0, REG_SZ, reinterpret_cast<const BYTE *>(pszText),
                                            static_cast<DWORD>(strlen(pszText) + 1)));
}

bool SettingsServerTest::ReadDword(const char *pszName, DWORD *pdwValue)
{
    ravelgate::ScopedRegistryKey regKey;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_QUERY_VALUE, regKey.Receive()) != ERROR_SUCCESS)
        return false;
    DWORD dwType = 0;
    DWORD cb = sizeof(*pdwValue);
    // A value longer than four bytes fails here with ERROR_MORE_DATA. A short value of another
    // type is copied before the type check, so *pdwValue means something only when the result is
    // true.
    LONG lError = RegQueryValueExA(regKey.Get(), pszName, nullptr, &dwType, reinterpret_cast<BYTE *>(pdwValue), &cb);
    regKey.Reset();
    return lError == ERROR_SUCCESS && dwType == REG_DWORD;
}

bool SettingsServerTest::HasValue(const char *pszName)
{
    ravelgate::ScopedRegistryKey regKey;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_QUERY_VALUE, regKey.Receive()) != ERROR_SUCCESS)
        return false;
    // With no type or data buffer the query only asks whether the value exists, whatever its type.
    LONG lError = RegQueryValueExA(regKey.Get(), pszName, nullptr, nullptr, nullptr, nullptr);
    regKey.Reset();
    return lError == ERROR_SUCCESS;
}

// The caller owns the returned reference and has to release it before TearDown frees the DLL. On
// failure the result is null and the test is marked failed but goes on, so callers check the
// pointer.
SettingsStore *SettingsServerTest::CreateStore()
{
    SettingsStore *pStore = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_SettingsStore, nullptr, CLSCTX_INPROC_SERVER, IID_SettingsStore,
                                  reinterpret_cast<void **>(&pStore));
    EXPECT_EQ(S_OK, hr);
    return pStore;
}
