// Creating a suite component and introducing the module to it.
#pragma once

#include <windows.h>
#include <ole2.h>

HRESULT CreateComponent(REFCLSID clsid, REFIID iid, void **ppv);
