// Creating a suite component and introducing the module to it.
#pragma once

#include <windows.h>
#include <ole2.h>

namespace ravelgate {

// Where the suite's components may live: in-process server, in-process
// handler or local server.
constexpr DWORD kSuiteComponentContext = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER;

// Throws ravelgate::ComponentFault when the component faults.
HRESULT CreateComponent(REFCLSID clsid, REFIID iid, void **ppv);

} // namespace ravelgate
