// The type library embedded in RavelSettings.dll: loading the store
// interface's type description, and the library's registration.
#pragma once

#include <windows.h>
#include <oleauto.h>

namespace settings {

// The library block of ravelsettings_lib.idl.
extern const GUID LIBID_RavelSettingsLib;

// Type description of the dual SettingsStore interface (its dispatch
// side, as automation clients see it), read from this DLL's own type
// library. The caller releases *ppTypeInfo.
HRESULT LoadStoreTypeInfo(ITypeInfo **ppTypeInfo);

// Registers the library found in the DLL at pszServerPath (its interfaces
// then get the automation marshaler); unregisters it again.
HRESULT RegisterStoreTypeLibrary(const wchar_t *pszServerPath);
HRESULT UnregisterStoreTypeLibrary();

} // namespace settings
