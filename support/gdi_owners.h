// Owners for GDI and window handles: icons, fonts, bitmaps, brushes, memory
// device contexts and windows, and an object selected into a device context
// for a scope. Only what the owner made itself is given to one; images that
// someone else hands over stay theirs.
#pragma once

#include <windows.h>

#include "support/unique_resource.h"

namespace ravelgate {

using ScopedIcon = UniqueResource<ClosedBy<HICON, &DestroyIcon>>;
using ScopedGdiObject = UniqueResource<ClosedBy<HGDIOBJ, &DeleteObject>>;
using ScopedMemoryDc = UniqueResource<ClosedBy<HDC, &DeleteDC>>;
using ScopedWindow = UniqueResource<ClosedBy<HWND, &DestroyWindow>>;

// An object selected into a device context until the scope ends.
class ScopedSelection
{
public:
    ScopedSelection(HDC hdc, HGDIOBJ hObject) : m_hdc(hdc), m_hOld(hObject ? SelectObject(hdc, hObject) : nullptr) {}
    ~ScopedSelection()
    {
        if (m_hOld)
            SelectObject(m_hdc, m_hOld);
    }
    ScopedSelection(const ScopedSelection &) = delete;
    ScopedSelection &operator=(const ScopedSelection &) = delete;

private:
    HDC m_hdc;
    HGDIOBJ m_hOld;
};

} // namespace ravelgate
