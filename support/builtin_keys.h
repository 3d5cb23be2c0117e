// The module's built-in cipher keys: 38-character braced GUID texts whose 38
// bytes (no terminating zero) are the key.
#pragma once

#include <windows.h>

namespace ravelgate {

constexpr DWORD kBuiltinKeyLength = 38;

// Key of every protected registry value. Values written with another key
// cannot be read back, so every installation that shares values must agree.
extern const char ProtectionKey[];
constexpr DWORD kProtectionKeyLength = kBuiltinKeyLength;

// Key of a StreamCipher constructed without one.
extern const char DefaultStreamKey[];
constexpr DWORD kDefaultStreamKeyLength = kBuiltinKeyLength;

} // namespace ravelgate
