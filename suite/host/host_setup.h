// What a host needs beside the module, checked before the first e-mail so
// that a missing piece is named instead of showing as an alert with no
// texts, or as no alert at all.
#pragma once

#include <string>
#include <vector>

namespace ravelhost {

struct SetupFinding
{
    bool bError;      // the host should not go on
    std::string text; // what is missing, and what then happens
};

// moduleFolder ends with a backslash. In test-only mode no alert is shown,
// so only the settings store matters there.
std::vector<SetupFinding> CheckHostSetup(const std::string &moduleFolder, bool bQueryOnly);

} // namespace ravelhost
