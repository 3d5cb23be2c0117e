// Reading what a COM server wrote under HKEY_CLASSES_ROOT, for the
// registration tests of the suite's reference servers, and the UI library's
// locator class registered the way the suite's installer does it.
#pragma once

#include <windows.h>

#include <string>

// "CLSID\{...}" of a class.
std::string ClassKeyPath(REFCLSID rclsid);

// The REG_SZ value pszName (null: the default value) of HKCR\key; false
// when the key or value is missing or holds another type.
bool ReadClassesRootText(const std::string &key, const char *pszName, std::string *pText);

// The locator class with serverPath as its in-process server: the module
// loads the UI library from that path's folder. False when the key or its
// value could not be written.
bool RegisterUiLocator(const std::string &serverPath);
// Takes the locator class's key away again.
void UnregisterUiLocator();
