#include "module/process_attach.h"

#include "module/exports.h"
#include "support/process_globals.h"
#include "support/text_routines.h"

namespace ravelgate {

volatile LONG AttachCount = 0;

namespace {

constexpr const char *kResourceLibraryName = "Ravelpack.dll";

// Finds Ravelpack.dll beside the module and loads it. Any step that fails
// leaves the module without its resource library; it still works.
void LoadResourceLibrary(HINSTANCE hInstance)
{
    char szPath[kModulePathCapacity] = {};
    DWORD nLen = GetModuleFileNameA(hInstance, szPath, kModulePathCapacity);
    // A path that fills the buffer was cut short (and may lack its NUL).
    if (nLen == 0 || nLen >= static_cast<DWORD>(kModulePathCapacity))
        return;

    PathStripLast(szPath);
    if (!PathAppend(szPath, kModulePathCapacity, kResourceLibraryName))
        return;

    DWORD nShortLen = GetShortPathNameA(szPath, ModuleShortPath, kModulePathCapacity);
    if (nShortLen == 0 || nShortLen >= static_cast<DWORD>(kModulePathCapacity)) {
        ModuleShortPath[0] = '\0';
        return;
    }
    ResourceLibrary = LoadLibraryA(ModuleShortPath);
}

} // namespace

void OnProcessAttach(HINSTANCE hInstance)
{
    if (InterlockedIncrement(&AttachCount) != 1)
        return;
    ModuleInstance = hInstance;
    LoadResourceLibrary(hInstance);
}

void OnProcessDetach()
{
    if (InterlockedDecrement(&AttachCount) != 0)
        return;
    Ravelgate_UnInitialize();
    if (ResourceLibrary) {
        FreeLibrary(ResourceLibrary);
        ResourceLibrary = nullptr;
    }
}

} // namespace ravelgate
