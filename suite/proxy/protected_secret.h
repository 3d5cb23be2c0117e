// Secrets of the user's kept in the user's own registry hive, encrypted
// with the system's data protection for that user, so that they are never
// on disk in the clear and no other user can read them.
#pragma once

#include <windows.h>

#include <string>

#include "suite/base/failure.h"

namespace ravelproxy {

// Encrypts plain and keeps it as a REG_BINARY value under HKCU\keyPath
// (made when missing). False with the system's error code.
bool SaveProtectedValue(const char *pszKeyPath, const char *pszValue, const wchar_t *pszDescription,
                        const std::string &plain, ravelbase::Failure *pFailure);
// False when there is no such value or it cannot be decrypted.
bool LoadProtectedValue(const char *pszKeyPath, const char *pszValue, std::string *pPlain);

// Overwrites a secret's bytes before the string lets them go.
void WipeSecret(std::string *pSecret);

} // namespace ravelproxy
