// Where the tests find the programs and libraries they run: the bin folder,
// which holds the test executables and everything built beside them.
#pragma once

#include <string>

// The folder of the running test binary, with its trailing backslash.
std::string BinFolder();

// Path of a file that sits beside the running test binary.
std::string SiblingPath(const char *pszName);

// A file (not a folder) at path.
bool FileExists(const std::string &path);
