/*
 * Builds paths under the temporary folder and deletes folder trees from the deepest level up,
 * because RemoveDirectoryW takes only empty folders.
 */
#include "common/temp_folder.h"

#include <windows.h>

#include "support/unique_resource.h"

std::wstring TempFolder(const wchar_t *pszName)
{
    wchar_t szTemp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, szTemp);
    return std::wstring(szTemp) + pszName;
}

void RemoveTree(const std::wstring &folder)
{
    WIN32_FIND_DATAW data;
    {
        // The inner scope closes this search before RemoveDirectoryW, which an open search handle
        // could hold up.
        const ravelgate::ScopedFindHandle hFind(FindFirstFileW((folder + L"\\*").c_str(), &data));
        if (hFind) {
            do {
                const std::wstring name = data.cFileName;
                // Following "." would recurse into the same folder again.
                if (name == L"." || name == L"..")
                    continue;
                if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    RemoveTree(folder + L"\\" + name);
                else
                    DeleteFileW((folder + L"\\" + name).c_str());
            } while (FindNextFileW(hFind.Get(), &data));
        }
    }
    RemoveDirectoryW(folder.c_str());
}
