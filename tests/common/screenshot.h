// Pictures of what a test put on the screen, for the person who reads the
// run: the screen as Win32 draws it, saved as a bitmap file in the build
// tree's test-screens folder.
#pragma once

#include <windows.h>

#include <string>

// The folder beside bin\ where the pictures go, with its trailing
// backslash; made when missing.
std::string ScreenshotFolder();

// The part rc of the screen as a 24-bit bitmap file; false when it could
// not be read or written.
bool SaveScreenshot(const RECT &rc, const std::string &path);

// The window's rectangle on the screen, saved under name (".bmp" added) in
// ScreenshotFolder(); the path written, or empty.
std::string SaveWindowScreenshot(HWND hWnd, const char *pszName);
