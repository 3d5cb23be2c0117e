// One reference on the settings store's DLL, held between verdict calls.
//
// A host that calls from a thread without COM gets a fresh apartment for
// each e-mail, and its CoUninitialize frees the store's DLL with it: every
// e-mail would load, initialise and unload that DLL again, two thirds of
// such a call. Holding a reference keeps it mapped; COM still creates a new
// store object on every call, so every value is read as it is then.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include "support/spin_gate.h"
#include "support/unique_resource.h"

namespace ravelgate {

class StoreLibrary
{
public:
    StoreLibrary() = default;
    StoreLibrary(const StoreLibrary &) = delete;
    StoreLibrary &operator=(const StoreLibrary &) = delete;

    // Given each newly created object of clsid. While the object comes from
    // the library already held this costs no more than a memory query; only
    // when it comes from elsewhere is the class's registration read again.
    // Then the library the registered InprocServer32 path names is held
    // instead, if that is where the object lives; otherwise (another class
    // object, a local server's proxy) nothing is held.
    void Follow(REFCLSID clsid, IUnknown *pObject);

    // Lets go of the held library, if any.
    void Free();

    HMODULE Held() const { return m_library.Get(); }

private:
    SpinGate m_gate;
    ravelgate::ScopedLibrary m_library;
};

// The module's own keeper, fed by every settings read and freed by
// Ravelgate_UnInitialize (and so by the last process detach).
void KeepStoreLibrary(REFCLSID clsid, IUnknown *pStore);
void FreeStoreLibrary();

} // namespace ravelgate
