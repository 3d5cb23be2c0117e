// Lines of ANSI text written the way their reader can read them: a Windows
// console gets them as characters (WriteConsoleW), whatever its code page;
// anything else (a pipe, a file) gets UTF-8, which is what mail tools and
// terminals on both systems expect. Under Wine 8 a program started from a
// Unix terminal has a console too, and Wine writes its characters to the
// terminal in the terminal's own encoding (measured: UTF-8 under a UTF-8
// locale, Japanese included); with its output piped or redirected it gets
// the UTF-8 bytes.
#pragma once

#include <cstdio>
#include <string>

namespace ravelhost {

// The line and its end (CR LF).
void WriteLine(FILE *pStream, const std::string &ansiText);
// The same of characters, for a text the ANSI code page cannot hold.
void WriteWideLine(FILE *pStream, const std::wstring &text);

} // namespace ravelhost
