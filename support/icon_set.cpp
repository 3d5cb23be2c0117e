#include "support/icon_set.h"

#include "resources/resource_ids.h"
#include "support/process_globals.h"
#include "support/text_routines.h"
#include "support/unique_resource.h"

namespace ravelgate {

HANDLE IconSet[kIconSetSize] = {};

namespace {

constexpr const char *kImageLibraryName = "Hullpack.dll";

// Set by a load that found Hullpack.dll. FreeIconSet clears it again, so a
// host that calls Ravelgate_UnInitialize and later Ravelgate_Initialize (or
// sends another e-mail) gets its images back instead of a set of null
// handles.
LONG g_bIconSetLoaded = 0;

HANDLE LoadIcon16(HMODULE hLibrary, int nId)
{
    return LoadImageA(hLibrary, MAKEINTRESOURCEA(nId), IMAGE_ICON, 16, 16, 0);
}

} // namespace

bool LoadIconSet()
{
    if (g_bIconSetLoaded == 1)
        return true;
    if (ModuleShortPath[0] == '\0')
        return false;

    char szPath[kModulePathCapacity] = {};
    lstrcpynA(szPath, ModuleShortPath, kModulePathCapacity); // at most 260 bytes and the NUL
    PathStripLast(szPath);
    if (!PathAppend(szPath, kModulePathCapacity, kImageLibraryName))
        return false;

    // Unloaded on every way out; the images are our own copies and outlive it.
    ravelgate::ScopedLibrary library(LoadLibraryA(szPath));
    if (!library)
        return false;

    IconSet[IconAllowButton] = LoadIcon16(library.Get(), IDI_HULLPACK_ALLOW);
    IconSet[IconDetailsButton] = LoadIcon16(library.Get(), IDI_HULLPACK_DETAILS);
    IconSet[IconPicture] =
        LoadImageA(library.Get(), MAKEINTRESOURCEA(IDB_HULLPACK_ALERT_PICTURE), IMAGE_BITMAP, 0, 0, 0);
    IconSet[IconLarge] = LoadImageA(library.Get(), MAKEINTRESOURCEA(IDI_HULLPACK_LARGE), IMAGE_ICON, 32, 32, 0);
    // A null instance would make LoadImageA look among the system's own images.
    if (ResourceLibrary)
        IconSet[IconStopButton] = LoadIcon16(ResourceLibrary, IDI_ALERT_STOP_SMALL);

    g_bIconSetLoaded = 1;
    return true;
}

bool FreeIconSet()
{
    bool bAllFreed = true;
    for (int i = 0; i < kIconSetSize; ++i) {
        if (!IconSet[i])
            continue;
        BOOL bFreed = i == IconPicture ? DeleteObject(static_cast<HGDIOBJ>(IconSet[i]))
                                       : DestroyIcon(static_cast<HICON>(IconSet[i]));
        if (!bFreed)
            bAllFreed = false;
        IconSet[i] = nullptr;
    }
    g_bIconSetLoaded = 0;
    return bAllFreed;
}

} // namespace ravelgate
