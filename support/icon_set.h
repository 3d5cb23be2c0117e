// The five alert images, loaded from Hullpack.dll and the resource library.
// The module's front loads and frees them; the slide alert shows them.
#pragma once

#include <windows.h>

namespace ravelgate {

constexpr int kIconSetSize = 5;
enum IconSetIndex
{
    IconPicture = 0,       // bitmap 39 of Hullpack.dll
    IconDetailsButton = 1, // icon 28, 16 x 16
    IconAllowButton = 2,   // icon 25, 16 x 16
    IconStopButton = 3,    // icon 101 of Ravelpack.dll, 16 x 16
    IconLarge = 4          // icon 38, 32 x 32
};

extern HANDLE IconSet[kIconSetSize];

bool LoadIconSet();
bool FreeIconSet();

} // namespace ravelgate
