// Registry entries of the server's classes under HKEY_CLASSES_ROOT: the
// class key with its in-process server, and the ProgIDs by which scripts
// create the class.
#pragma once

#include <windows.h>

#include "suite/com_server/class_factory.h"

namespace comserver {

struct ServerClass
{
    const CLSID *pClsid;
    const wchar_t *pszDescription;
    const wchar_t *pszThreadingModel;
    const wchar_t *pszProgId;            // versioned, e.g. "Vendor.Class.1"
    const wchar_t *pszIndependentProgId; // without the version
    const GUID *pLibId;                  // its type library, or null
    CreateInstanceFn pfnCreate;
};

HRESULT RegisterServerClass(const ServerClass &entry, const wchar_t *pszServerPath);
// Removes what RegisterServerClass wrote; a ProgID that another class has
// taken over since is left alone.
HRESULT UnregisterServerClass(const ServerClass &entry);

} // namespace comserver
