/*
 * Builds paths from the running executable's own location, independent of the current directory.
 */
#include "common/bin_folder.h"

#include <windows.h>

std::string BinFolder()
{
    char szPath[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, szPath, MAX_PATH);
    std::string path(szPath);
    return path.substr(0, path.find_last_of('\\') + 1);
}

std::string SiblingPath(const char *pszName)
{
    return BinFolder() + pszName;
}

bool FileExists(const std::string &path)
{
    const DWORD dwAttributes = GetFileAttributesA(path.c_str());
    return dwAttributes != INVALID_FILE_ATTRIBUTES && !(dwAttributes & FILE_ATTRIBUTE_DIRECTORY);
}
