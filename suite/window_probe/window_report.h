// One visible top-level window and its child controls, written as a JSON
// object: handle, class, text, screen rectangle, topmost flag, and for each
// child its control id, class, text, rectangle and check state.
#pragma once

#include <windows.h>

#include <string>

std::string WindowReport(HWND hWnd);

// True when the window's caption contains pszCaption (empty matches any)
// and, when pszClass is not empty, its class name is exactly pszClass.
bool WindowMatches(HWND hWnd, const char *pszCaption, const char *pszClass);

// A text as a JSON string (bytes outside printable ASCII as \u00XX), and a
// rectangle as [left,top,right,bottom].
std::string JsonText(const char *psz);
std::string RectJson(const RECT &rc);
