// One class object for each entry of the server's class table.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include "support/com_object.h"

namespace comserver {

using CreateInstanceFn = HRESULT (*)(REFIID riid, void **ppv);

class ClassFactory final : public ravelgate::ComObject<ClassFactory, IClassFactory>
{
public:
    explicit ClassFactory(CreateInstanceFn pfnCreate);
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *pOuter, REFIID riid, void **ppv) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override;

private:
    friend class ravelgate::ComObject<ClassFactory, IClassFactory>;
    ~ClassFactory();

    CreateInstanceFn m_pfnCreate;
};

} // namespace comserver
