// The component's resource protocol: "vxp://<library path>::<name>" names
// the RT_HTML resource <name> stored in the library file at <library path>.
#pragma once

#include <windows.h>

#include <string>

namespace raveldialog {

constexpr WORD kVxpResourceType = 23; // RT_HTML

// Splits a source of the vxp form. Only that form is accepted: any other
// scheme, an empty part, a library path that is not a local file path
// (network shares, nested addresses) or text that the system code page
// cannot hold gives E_INVALIDARG.
HRESULT ParseVxpSource(const wchar_t *pszSource, std::string *pLibrary, std::string *pName);

// The bytes of the resource a vxp source names.
HRESULT ReadVxpResource(const wchar_t *pszSource, std::string *pBytes);

// Replaces the content of an existing file; the file is never created.
HRESULT OverwriteExistingFile(const wchar_t *pszTarget, const std::string &bytes);

} // namespace raveldialog
