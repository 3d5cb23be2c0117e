/*
 * Checks the settings server from outside, through its registry entries and the functions its DLL
 * exports. The registration tests compare the entries under HKEY_CLASSES_ROOT with the path of the
 * loaded module and the class's ID, and let COM resolve the name. The removal tests call
 * DllUnregisterServer themselves, so they need the fixture to start each test with the server
 * registered and to bear a second unregistering in TearDown. The last test follows object
 * lifetimes: a factory or a store must keep DllCanUnloadNow at S_FALSE until its last reference is
 * gone.
 */
#include "suite_settings/settings_server_fixture.h"
#include "common/class_registry.h"
#include "support/com_ptr.h"
#include "support/unique_resource.h"

#include <cstring>

namespace {

std::string ClassKey()
{
    return ClassKeyPath(CLSID_SettingsStore);
}

using DllFunction = HRESULT(WINAPI *)();

// Fits only exports that take no arguments and return an HRESULT; DllGetClassObject needs its own
// cast. The step through void * avoids a compiler warning about unrelated function types.
// GetProcAddress gives null for a name that is not exported, and the null is passed on.
DllFunction Export(HMODULE hServer, const char *pszName)
{
    return reinterpret_cast<DllFunction>(reinterpret_cast<void *>(GetProcAddress(hServer, pszName)));
}

TEST_F(SettingsServerTest, RegistersInprocServerWithApartmentModel)
{
    char szPath[MAX_PATH] = {};
    ASSERT_NE(0u, GetModuleFileNameA(m_hServer.Get(), szPath, MAX_PATH));

    std::string server;
    // A null value name reads the key's default value, which is where COM looks for the server's
    // path.
    ASSERT_TRUE(ReadClassesRootText(ClassKey() + "\\InprocServer32", nullptr, &server));
    // Windows paths do not depend on case, so a difference in case alone is no failure.
    EXPECT_EQ(0, _stricmp(szPath, server.c_str())) << server;
    std::string model;
    ASSERT_TRUE(ReadClassesRootText(ClassKey() + "\\InprocServer32", "ThreadingModel", &model));
    EXPECT_EQ("Apartment", model);
}

// Answers false for every error in opening, a denied access as well as a missing key.
bool KeyExists(const std::string &key)
{
    ravelgate::ScopedRegistryKey regKey;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, regKey.Receive()) != ERROR_SUCCESS)
        return false;
    regKey.Reset();
    return true;
}

// Shared by the test that expects these keys and the one that expects them gone, so both speak of
// the same IDs.
const char kLibraryKey[] = "TypeLib\\{6DD7B76C-1CF3-49A1-9535-E4ED5501EB84}";
const char kInterfaceKey[] = "Interface\\{F3C9B34B-AE23-4FC9-B341-AF59802F3B22}";
// The automation marshaler, for interfaces described by a type library.
const char kAutomationMarshaler[] = "{00020424-0000-0000-C000-000000000046}";

// Default values under HKEY_CLASSES_ROOT that make the class creatable by
// name and describe it to automation clients.
TEST_F(SettingsServerTest, RegistersProgIdsAndTypeLibrary)
{
    char szPath[MAX_PATH] = {};
    ASSERT_NE(0u, GetModuleFileNameA(m_hServer.Get(), szPath, MAX_PATH));
    char szClsid[64] = {};
    {
        // StringFromCLSID allocates the text, and CoTaskMemFree must release it. It is converted
        // because the registry is read as narrow text here. The length -1 takes the terminator
        // along: 38 characters and a null fit easily into 64.
        LPOLESTR pszClsid = nullptr;
        StringFromCLSID(CLSID_SettingsStore, &pszClsid);
        WideCharToMultiByte(CP_ACP, 0, pszClsid, -1, szClsid, sizeof(szClsid), nullptr, nullptr);
        CoTaskMemFree(pszClsid);
    }
    const std::string library = std::string(kLibraryKey);
    // Both names must lead to the same class ID, and the name without a number points to the
    // current version through CurVer. The type library's path is that of the server DLL itself.
    struct Expected
    {
        std::string key;
        std::string value;
    } expected[] = {
        {ClassKey() + "\\ProgID", "Ravelgate.SettingsStore.1"},
        {ClassKey() + "\\VersionIndependentProgID", "Ravelgate.SettingsStore"},
        {ClassKey() + "\\TypeLib", "{6DD7B76C-1CF3-49A1-9535-E4ED5501EB84}"},
        {"Ravelgate.SettingsStore.1\\CLSID", szClsid},
        {"Ravelgate.SettingsStore\\CLSID", szClsid},
        {"Ravelgate.SettingsStore\\CurVer", "Ravelgate.SettingsStore.1"},
        {library + "\\1.0\\0\\win32", szPath},
        {std::string(kInterfaceKey) + "\\ProxyStubClsid32", kAutomationMarshaler},
    };
    for (const Expected &e : expected) {
        std::string value;
        ASSERT_TRUE(ReadClassesRootText(e.key, nullptr, &value)) << e.key;
        // Case is ignored because the values include paths and IDs, whose letters may be written
        // either way.
        EXPECT_EQ(0, _stricmp(e.value.c_str(), value.c_str())) << e.key << ": " << value;
    }

    CLSID clsid = {};
    // Beyond the single values, COM itself must be able to get from the name to the class.
    EXPECT_EQ(S_OK, CLSIDFromProgID(L"Ravelgate.SettingsStore", &clsid));
    EXPECT_TRUE(IsEqualCLSID(CLSID_SettingsStore, clsid));
}

TEST_F(SettingsServerTest, UnregisterRemovesProgIdsAndTypeLibrary)
{
    ASSERT_EQ(S_OK, Export(m_hServer.Get(), "DllUnregisterServer")());
    // Looking at the topmost keys is enough: a registry key cannot exist without its parent, so
    // everything below them is gone too.
    for (const std::string &key : {std::string("Ravelgate.SettingsStore"), std::string("Ravelgate.SettingsStore.1"),
                                   std::string(kLibraryKey), std::string(kInterfaceKey)}) {
        EXPECT_FALSE(KeyExists(key)) << key;
    }
    CLSID clsid = {};
    EXPECT_NE(S_OK, CLSIDFromProgID(L"Ravelgate.SettingsStore", &clsid));
}

// A ProgID that another class has taken over since is not ours to remove.
TEST_F(SettingsServerTest, UnregisterLeavesAProgIdThatNamesAnotherClass)
{
    ravelgate::ScopedRegistryKey regKey;
    // The key exists already, so this opens it, and the write below replaces the class it names.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CLASSES_ROOT, "Ravelgate.SettingsStore\\CLSID", 0, nullptr, 0,
                                             KEY_SET_VALUE, nullptr, regKey.Receive(), nullptr));
    const char szOther[] = "{C5EEBA29-CE90-48FD-9E12-1B8B88053D76}";
    // The size of a REG_SZ value includes its terminator; sizeof counts it, 39 bytes for these 38
    // characters.
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(regKey.Get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(szOther),
                                            sizeof(szOther)));
    regKey.Reset();

    EXPECT_EQ(S_OK, Export(m_hServer.Get(), "DllUnregisterServer")());
    std::string value;
    EXPECT_TRUE(ReadClassesRootText("Ravelgate.SettingsStore\\CLSID", nullptr, &value));
    EXPECT_EQ(szOther, value);
    // The versioned name still pointed to this class, so it is removed: each name is judged by the
    // class it holds.
    EXPECT_FALSE(KeyExists("Ravelgate.SettingsStore.1"));

    // The name was left in place, so the test clears it away itself. RegDeleteKeyA refuses a key
    // that has subkeys, so CLSID and CurVer go before their parent.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_CLASSES_ROOT, "Ravelgate.SettingsStore\\CLSID"));
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_CLASSES_ROOT, "Ravelgate.SettingsStore\\CurVer"));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_CLASSES_ROOT, "Ravelgate.SettingsStore"));
}

TEST_F(SettingsServerTest, UnregisterRemovesTheClassAndCreationFails)
{
    ASSERT_EQ(S_OK, Export(m_hServer.Get(), "DllUnregisterServer")());
    ravelgate::ScopedRegistryKey regKey;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegOpenKeyExA(HKEY_CLASSES_ROOT, ClassKey().c_str(), 0, KEY_READ, regKey.Receive()));
    // A value other than null, so that the check below shows that the failed creation cleared the
    // pointer.
    IUnknown *pUnknown = reinterpret_cast<IUnknown *>(1);
    EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(CLSID_SettingsStore, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                                    reinterpret_cast<void **>(&pUnknown)));
    EXPECT_EQ(nullptr, pUnknown);
    // Unregistering what is not there is no failure (TearDown does it again).
}

TEST_F(SettingsServerTest, ClassObjectKeepsServerLoaded)
{
    auto pfnGetClassObject = reinterpret_cast<HRESULT(WINAPI *)(REFCLSID, REFIID, void **)>(
        reinterpret_cast<void *>(GetProcAddress(m_hServer.Get(), "DllGetClassObject")));
    ASSERT_NE(nullptr, pfnGetClassObject);
    DllFunction pfnCanUnload = Export(m_hServer.Get(), "DllCanUnloadNow");
    ASSERT_NE(nullptr, pfnCanUnload);

    void *pv = reinterpret_cast<void *>(1);
    // A class that this server does not offer; the output pointer must be cleared on refusal as
    // well.
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, pfnGetClassObject(CLSID_HtmlDialog, IID_IClassFactory, &pv));
    EXPECT_EQ(nullptr, pv);

    ravelgate::ComPtr<IClassFactory> factory;
    ASSERT_EQ(S_OK, pfnGetClassObject(CLSID_SettingsStore, IID_IClassFactory, factory.ReceiveVoid()));
    // No store exists yet, so the factory alone is what holds the server.
    EXPECT_EQ(S_FALSE, pfnCanUnload());

    // Any outer object that is not null asks for aggregation, and the factory is one at hand.
    // IID_IUnknown is the interface that aggregation requires, so the refusal cannot be due to the
    // interface asked for.
    IUnknown *pOuter = factory.Get();
    pv = reinterpret_cast<void *>(1);
    EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(pOuter, IID_IUnknown, &pv));
    EXPECT_EQ(nullptr, pv);

    ravelgate::ComPtr<SettingsStore> store;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_SettingsStore, store.ReceiveVoid()));
    // With the factory released, the S_FALSE below can only be due to the store.
    factory.Reset();
    EXPECT_EQ(S_FALSE, pfnCanUnload()) << "a live store object holds the server";

    ravelgate::ComPtr<IOleObject> ole;
    ASSERT_EQ(S_OK, store->QueryInterface(IID_IOleObject, ole.ReceiveVoid()));
    EXPECT_EQ(S_OK, ole->SetHostNames(L"", CallerIdentity));
    EXPECT_EQ(E_NOTIMPL, ole->Close(OLECLOSE_NOSAVE));
    // This pointer and store each hold a reference to the same object, so both must be released
    // before the server reports that it can be unloaded.
    ole.Reset();
    store.Reset();
    EXPECT_EQ(S_OK, pfnCanUnload());
}

} // namespace
