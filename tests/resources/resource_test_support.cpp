/*
 * Turns file names into full paths and from these gives either module handles, which the caller
 * must free, or byte copies that stay valid after their source is closed.
 */
#include "resource_test_support.h"

#include "common/bin_folder.h"

namespace restest {

std::string BinFilePath(const char *pszName)
{
    return BinFolder() + pszName;
}

HMODULE LoadLikeModule(const char *pszName)
{
    std::string path = BinFilePath(pszName);
    char szShort[MAX_PATH] = {};
    DWORD nLength = GetShortPathNameA(path.c_str(), szShort, sizeof(szShort));
    // On success the length excludes the terminating zero. For a buffer that is too small the call
    // returns the size needed instead, so a value at or above the buffer size means that szShort
    // holds no path.
    if (nLength == 0 || nLength >= sizeof(szShort))
        return nullptr;
    return LoadLibraryA(szShort);
}

HMODULE LoadAsDataFile(const char *pszName)
{
    return LoadLibraryExA(BinFilePath(pszName).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

std::string ResourceBytes(HMODULE hModule, const char *pszName, const char *pszType)
{
    HRSRC hInfo = FindResourceA(hModule, pszName, pszType);
    if (hInfo == nullptr)
        return std::string();
    HGLOBAL hData = LoadResource(hModule, hInfo);
    const void *pData = hData != nullptr ? LockResource(hData) : nullptr;
    DWORD nSize = SizeofResource(hModule, hInfo);
    if (pData == nullptr)
        return std::string();
    // The pointer is valid only while the module is loaded, hence the copy. The explicit size
    // keeps embedded zero bytes.
    return std::string(static_cast<const char *>(pData), nSize);
}

std::string SourceFileBytes(const char *pszRelativePath)
{
    // The source tree is reached through the drive that maps the Unix root.
    std::string path = std::string("Z:") + RAVELGATE_SOURCE_DIR + "/" + pszRelativePath;
    for (char &c : path)
        if (c == '/')
            c = '\\';
    ravelgate::ScopedHandle file(
        CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file)
        return std::string();
    std::string bytes;
    char buffer[4096];
    DWORD nRead = 0;
    // At the end of the file ReadFile succeeds with 0 bytes: a file of 5000 bytes gives 4096, 904,
    // then 0.
    while (ReadFile(file.Get(), buffer, sizeof(buffer), &nRead, nullptr) && nRead > 0)
        bytes.append(buffer, nRead);
    return bytes;
}

} // namespace restest
