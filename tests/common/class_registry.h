// Reading what a COM server wrote under HKEY_CLASSES_ROOT, for the
// registration tests of the suite's reference servers.
#pragma once

#include <windows.h>

#include <string>

// "CLSID\{...}" of a class.
std::string ClassKeyPath(REFCLSID rclsid);

// The REG_SZ value pszName (null: the default value) of HKCR\key; false
// when the key or value is missing or holds another type.
bool ReadClassesRootText(const std::string &key, const char *pszName, std::string *pText);
