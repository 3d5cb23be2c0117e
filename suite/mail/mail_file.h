// Reading an e-mail file into memory.
#pragma once

#include <string>

namespace ravelmail {

// Larger files are refused rather than read: no mail client sends them.
constexpr unsigned long kMaxMailFileBytes = 64ul * 1024 * 1024;

// Reads the whole file; false with a one-line reason in strError.
bool ReadMailFile(const char *pszPath, std::string &data, std::string &strError);

} // namespace ravelmail
