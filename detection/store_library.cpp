#include "detection/store_library.h"

#include <cstdio>

namespace ravelgate {

namespace {

constexpr DWORD kServerPathCapacity = MAX_PATH + 1;

// The module an object's code lives in: the image that holds its first
// interface's function table. Null when the memory cannot be queried.
HMODULE HomeModule(IUnknown *pObject)
{
    if (!pObject)
        return nullptr;
    const void *pTable = *reinterpret_cast<void *const *>(pObject);
    MEMORY_BASIC_INFORMATION info = {};
    if (VirtualQuery(pTable, &info, sizeof info) != sizeof info || info.State != MEM_COMMIT)
        return nullptr;
    return static_cast<HMODULE>(info.AllocationBase);
}

// "CLSID\{...}\InprocServer32" of the class, in ANSI for every Win32.
bool ServerKeyPath(REFCLSID clsid, char *pszKey, size_t cbKey)
{
    const int n =
        std::snprintf(pszKey, cbKey, "CLSID\\{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}\\InprocServer32",
                      static_cast<unsigned long>(clsid.Data1), clsid.Data2, clsid.Data3, clsid.Data4[0], clsid.Data4[1],
                      clsid.Data4[2], clsid.Data4[3], clsid.Data4[4], clsid.Data4[5], clsid.Data4[6], clsid.Data4[7]);
    return n > 0 && static_cast<size_t>(n) < cbKey;
}

// The registered in-process server's path, environment strings expanded.
bool RegisteredServerPath(REFCLSID clsid, char *pszPath, DWORD cbPath)
{
    char szKey[96];
    if (!ServerKeyPath(clsid, szKey, sizeof szKey))
        return false;
    ravelgate::ScopedRegistryKey key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, szKey, 0, KEY_QUERY_VALUE, key.Receive()) != ERROR_SUCCESS)
        return false;
    char szValue[kServerPathCapacity] = {};
    DWORD dwType = 0;
    DWORD cbValue = sizeof szValue - 1; // room for a terminator the value lacks
    if (RegQueryValueExA(key.Get(), nullptr, nullptr, &dwType, reinterpret_cast<BYTE *>(szValue), &cbValue) !=
        ERROR_SUCCESS)
        return false;
    if (dwType == REG_SZ) {
        lstrcpynA(pszPath, szValue, static_cast<int>(cbPath));
    } else if (dwType == REG_EXPAND_SZ) {
        const DWORD nNeeded = ExpandEnvironmentStringsA(szValue, pszPath, cbPath);
        if (nNeeded == 0 || nNeeded > cbPath)
            return false;
    } else {
        return false;
    }
    return pszPath[0] != '\0';
}

// A new reference on hHome when it is the class's registered server, else
// null. The server is looked up among the loaded modules first, so a
// library that COM did not load is never loaded here just to compare.
HMODULE ReferenceRegisteredServer(REFCLSID clsid, HMODULE hHome)
{
    char szPath[kServerPathCapacity] = {};
    if (!hHome || !RegisteredServerPath(clsid, szPath, sizeof szPath))
        return nullptr;
    if (GetModuleHandleA(szPath) != hHome)
        return nullptr;
    HMODULE hLibrary = LoadLibraryExA(szPath, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (hLibrary && hLibrary != hHome) {
        FreeLibrary(hLibrary);
        hLibrary = nullptr;
    }
    return hLibrary;
}

StoreLibrary g_storeLibrary;

} // namespace

void StoreLibrary::Follow(REFCLSID clsid, IUnknown *pObject)
{
    const HMODULE hHome = HomeModule(pObject);
    SpinGate::Scope scope(m_gate);
    if (hHome && hHome == m_library.Get())
        return;
    // The registration changed, or nothing is held yet. The new reference
    // is taken before the old one goes, so a library that is both is never
    // unloaded in between.
    m_library.Attach(ReferenceRegisteredServer(clsid, hHome));
}

void StoreLibrary::Free()
{
    SpinGate::Scope scope(m_gate);
    m_library.Reset();
}

void KeepStoreLibrary(REFCLSID clsid, IUnknown *pStore)
{
    g_storeLibrary.Follow(clsid, pStore);
}

void FreeStoreLibrary()
{
    g_storeLibrary.Free();
}

} // namespace ravelgate
