// Lines of ANSI text written the way their reader can read them: a Windows
// console gets them as characters, whatever its code page; anything else
// (a pipe, a file, a Unix terminal under Wine) gets UTF-8, which is what
// mail tools and terminals on both systems expect.
#pragma once

#include <cstdio>
#include <string>

namespace ravelhost {

// The line and its end (CR LF).
void WriteLine(FILE *pStream, const std::string &ansiText);

} // namespace ravelhost
