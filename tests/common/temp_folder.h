// Folders of the temporary folder for tests and benchmarks that write files.
#pragma once

#include <string>

// %TEMP%\name, not made.
std::wstring TempFolder(const wchar_t *pszName);

// Deletes the folder with everything under it; what cannot go stays.
void RemoveTree(const std::wstring &folder);
