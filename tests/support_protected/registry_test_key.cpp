/*
 * Gives a test its own registry key, set up and inspected with direct registry calls instead of
 * the code under test. Construction only clears what is left at the path, so the key is absent
 * until a raw write or the tested code makes it. Raw reads and writes open the key anew each time
 * and return the registry's error code. Destruction removes the whole subtree, then the shared
 * parents if they are empty. Two objects with the same root and leaf in one process share one
 * path, so destroying either deletes the key for both.
 */
#include "registry_test_key.h"

#include "support/unique_resource.h"

bool DeleteRegistryTree(HKEY hRoot, const char *pszPath)
{
    {
        ravelgate::ScopedRegistryKey key;
        const LONG lOpen = RegOpenKeyExA(hRoot, pszPath, 0, KEY_READ | KEY_WRITE, key.Receive());
        if (lOpen == ERROR_FILE_NOT_FOUND)
            return true;
        if (lOpen != ERROR_SUCCESS) {
            key.Detach();
            return false;
        }
        char name[256];
        for (;;) {
            // Index 0 each time, because deleting a child moves the next one into its place;
            // counting up would skip children.
            DWORD cchName = sizeof(name);
            if (RegEnumKeyExA(key.Get(), 0, name, &cchName, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            const std::string child = std::string(pszPath) + "\\" + name;
            // Going on after a failure would meet the same child at index 0 again without end.
            if (!DeleteRegistryTree(hRoot, child.c_str()))
                return false;
        }
    }
    // RegDeleteKeyA refuses a key with subkeys, hence the children first. The block above has
    // closed the handle, since a deleted key lingers until its last handle is closed.
    return RegDeleteKeyA(hRoot, pszPath) == ERROR_SUCCESS;
}

RegistryTestKey::RegistryTestKey(HKEY hRoot, const char *pszLeaf)
    : m_hRoot(hRoot),
      m_path(std::string("Software\\Ravelgate\\Tests\\") + pszLeaf + "_" + std::to_string(GetCurrentProcessId()))
{
    DeleteRegistryTree(m_hRoot, m_path.c_str());
}

namespace {

// Deletes a key that holds neither subkeys nor values.
void DeleteIfEmpty(HKEY hRoot, const char *pszPath)
{
    DWORD nSubKeys = 1;
    DWORD nValues = 1;
    {
        ravelgate::ScopedRegistryKey key;
        if (RegOpenKeyExA(hRoot, pszPath, 0, KEY_READ, key.Receive()) != ERROR_SUCCESS) {
            key.Detach();
            return;
        }
        if (RegQueryInfoKeyA(key.Get(), nullptr, nullptr, nullptr, &nSubKeys, nullptr, nullptr, &nValues, nullptr,
                             nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            return;
    }
    if (nSubKeys == 0 && nValues == 0)
        RegDeleteKeyA(hRoot, pszPath);
}

} // namespace

RegistryTestKey::~RegistryTestKey()
{
    DeleteRegistryTree(m_hRoot, m_path.c_str());
    // The parents exist only for the tests unless something else uses them.
    DeleteIfEmpty(m_hRoot, "Software\\Ravelgate\\Tests");
    // Comes after Tests, which would otherwise still count as a subkey here.
    DeleteIfEmpty(m_hRoot, "Software\\Ravelgate");
}

bool RegistryTestKey::Exists() const
{
    ravelgate::ScopedRegistryKey key;
    if (RegOpenKeyExA(m_hRoot, m_path.c_str(), 0, KEY_READ, key.Receive()) != ERROR_SUCCESS) {
        key.Detach();
        return false;
    }
    return true;
}

bool RegistryTestKey::ValueExists(const char *pszName) const
{
    DWORD dwType = 0;
    Bytes data;
    return ReadRaw(pszName, &dwType, &data) == ERROR_SUCCESS;
}

DWORD RegistryTestKey::WriteRaw(const char *pszName, DWORD dwType, const Bytes &data) const
{
    ravelgate::ScopedRegistryKey key;
    const LONG lCreate = RegCreateKeyExA(m_hRoot, m_path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                         nullptr, key.Receive(), nullptr);
    if (lCreate != ERROR_SUCCESS) {
        key.Detach();
        return lCreate;
    }
    // An empty vector may give a null pointer, so a real address is passed with length 0.
    static const BYTE empty = 0;
    return RegSetValueExA(key.Get(), pszName, 0, dwType, data.empty() ? &empty : data.data(),
                          static_cast<DWORD>(data.size()));
}

DWORD RegistryTestKey::ReadRaw(const char *pszName, DWORD *pdwType, Bytes *pData) const
{
    ravelgate::ScopedRegistryKey key;
    const LONG lOpen = RegOpenKeyExA(m_hRoot, m_path.c_str(), 0, KEY_READ, key.Receive());
    if (lOpen != ERROR_SUCCESS) {
        key.Detach();
        return lOpen;
    }
    DWORD cbData = 0;
    // Asks for type and size first; if this fails, pData stays as it was.
    LONG lQuery = RegQueryValueExA(key.Get(), pszName, nullptr, pdwType, nullptr, &cbData);
    if (lQuery != ERROR_SUCCESS)
        return lQuery;
    pData->assign(cbData, 0);
    lQuery = RegQueryValueExA(key.Get(), pszName, nullptr, pdwType, pData->empty() ? nullptr : pData->data(), &cbData);
    pData->resize(cbData);
    return lQuery;
}
