// The work behind an in-process server's exports, driven by its class
// table: the DLL's DllGetClassObject, DllRegisterServer and
// DllUnregisterServer call these with the table and add what is theirs
// alone (a type library, a window class).
#pragma once

#include <windows.h>

#include <cstddef>

#include "suite/com_server/class_registration.h"

namespace comserver {

// A class object for the table's entry of rclsid.
HRESULT GetServerClassObject(const ServerClass *pClasses, size_t nClasses, REFCLSID rclsid, REFIID riid, void **ppv);
// Every entry under the DLL's own path; stops at the first failure.
HRESULT RegisterServerClasses(const ServerClass *pClasses, size_t nClasses);
// Every entry; the last failure, after trying them all.
HRESULT UnregisterServerClasses(const ServerClass *pClasses, size_t nClasses);

} // namespace comserver
