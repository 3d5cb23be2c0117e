// A scratch key Software\Ravelgate\Tests\<leaf> under a real registry root,
// removed with everything below it before and after the test.
#pragma once

#include <windows.h>

#include <string>

#include "byte_text.h"

class RegistryTestKey
{
public:
    RegistryTestKey(HKEY hRoot, const char *pszLeaf);
    ~RegistryTestKey();
    RegistryTestKey(const RegistryTestKey &) = delete;
    RegistryTestKey &operator=(const RegistryTestKey &) = delete;

    HKEY Root() const { return m_hRoot; }
    const char *Path() const { return m_path.c_str(); }
    std::string SubPath(const char *pszChild) const { return m_path + "\\" + pszChild; }

    bool Exists() const;
    bool ValueExists(const char *pszName) const;
    // The stored value as it is, bypassing the code under test.
    DWORD WriteRaw(const char *pszName, DWORD dwType, const Bytes &data) const;
    DWORD ReadRaw(const char *pszName, DWORD *pdwType, Bytes *pData) const;

private:
    HKEY m_hRoot;
    std::string m_path;
};

// Deletes hRoot\pszPath and all its subkeys; true when it is gone.
bool DeleteRegistryTree(HKEY hRoot, const char *pszPath);
