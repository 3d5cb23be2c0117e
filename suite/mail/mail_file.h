// Reading an e-mail file into memory.
#pragma once

#include <string>

#include "suite/base/failure.h"

namespace ravelmail {

// Larger files are refused rather than read: no mail client sends them.
constexpr unsigned long kMaxMailFileBytes = 64ul * 1024 * 1024;

// Reads the whole file; false with a one-line reason (and the system's
// code, where it gave one).
bool ReadMailFile(const char *pszPath, std::string &data, ravelbase::Failure *pFailure);

} // namespace ravelmail
