// The three exported calls (undecorated names through tolvaran.def).
#pragma once

#include <windows.h>
#include <unknwn.h>

extern "C" {
LONG WINAPI Ravelgate_Initialize();
LONG WINAPI Ravelgate_UnInitialize();
LONG WINAPI Ravelgate_IsPossibleFromWorm(IUnknown *pMailItem, HANDLE hSkipEvent, LONG bQueryOnly);
}
