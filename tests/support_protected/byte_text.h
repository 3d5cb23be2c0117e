// Byte buffers for the tests: hex texts and generated payloads.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

using Bytes = std::vector<BYTE>;

// "0a1B" -> {0x0a, 0x1b}; spaces are skipped.
Bytes FromHex(const char *pszHex);
// Lower-case hex without separators.
std::string ToHex(const Bytes &bytes);
std::string ToHex(const BYTE *p, size_t cb);
Bytes FromText(const char *pszText); // without the terminating zero
// cb bytes that vary with the position and the seed.
Bytes Pattern(size_t cb, unsigned seed = 1);
