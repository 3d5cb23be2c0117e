// What a process holds of the resources a DLL may take and fail to give
// back: thread-local indexes and kernel handles.
#pragma once

#include <windows.h>

// Free thread-local indexes: takes every one that is left, then gives them back.
unsigned CountFreeTlsIndexes();

// Handles open in this process. Wine 8 answers GetProcessHandleCount with
// 0, so there every handle value is asked in turn.
DWORD HandleCount();
