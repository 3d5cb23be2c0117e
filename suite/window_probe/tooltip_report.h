// One tooltip window (visible or not) as a JSON object: handle, whether it
// shows, its rectangle, its style, and each tool it holds with the window
// the tool belongs to and its text. A tooltip
// keeps its texts in its own process's memory, so they are asked for with
// a buffer made inside that process: what the notification area shows (an
// icon's tip, a balloon) can be read from outside, as a person sees it.
#pragma once

#include <windows.h>

#include <string>

std::string TooltipReport(HWND hTooltip);

// Whether the window is a tooltip control.
bool IsTooltipWindow(HWND hWnd);
