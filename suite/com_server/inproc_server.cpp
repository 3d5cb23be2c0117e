/*
 * Three linear walks over a class table the caller owns: the lookup answers from the first entry
 * whose CLSID matches, registration gives up at the first error, and unregistration carries on
 * past errors so that one bad entry does not leave the rest registered.
 */
#include "suite/com_server/inproc_server.h"

#include <olectl.h>

#include <new>

#include "suite/com_server/class_factory.h"
#include "suite/com_server/server_state.h"
#include "support/com_ptr.h"

namespace comserver {

HRESULT GetServerClassObject(const ServerClass *pClasses, size_t nClasses, REFCLSID rclsid, REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    for (size_t i = 0; i < nClasses; ++i) {
        if (!IsEqualCLSID(rclsid, *pClasses[i].pClsid))
            continue;
        ravelgate::ComPtr<ClassFactory> factory;
        // The nothrow new turns exhausted memory into a null pointer, and so into E_OUTOFMEMORY,
        // instead of an exception leaving through a COM entry point.
        factory.Attach(new (std::nothrow) ClassFactory(pClasses[i].pfnCreate));
        if (!factory)
            return E_OUTOFMEMORY;
        return factory.CopyTo(riid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT RegisterServerClasses(const ServerClass *pClasses, size_t nClasses)
{
    wchar_t szPath[MAX_PATH] = {};
    if (!ServerModulePath(szPath))
        return SELFREG_E_CLASS;
    for (size_t i = 0; i < nClasses; ++i) {
        const HRESULT hr = RegisterServerClass(pClasses[i], szPath);
        // Entries registered before the failing one stay registered; nothing is rolled back here.
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT UnregisterServerClasses(const ServerClass *pClasses, size_t nClasses)
{
    HRESULT hrResult = S_OK;
    for (size_t i = 0; i < nClasses; ++i) {
        const HRESULT hr = UnregisterServerClass(pClasses[i]);
        if (FAILED(hr))
            hrResult = hr;
    }
    return hrResult;
}

} // namespace comserver
