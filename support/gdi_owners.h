// Owners for GDI and window handles: icons, fonts, bitmaps, brushes, memory
// device contexts and windows, and an object selected into a device context
// for a scope. Only what the owner made itself is given to one; images that
// someone else hands over stay theirs.
#pragma once

#include <windows.h>

#include "support/unique_resource.h"

namespace ravelgate {

struct IconTraits
{
    using Type = HICON;
    static Type Empty() noexcept { return nullptr; }
    static bool IsEmpty(Type h) noexcept { return h == nullptr; }
    static bool Close(Type h) noexcept { return DestroyIcon(h) != FALSE; }
};

struct GdiObjectTraits
{
    using Type = HGDIOBJ;
    static Type Empty() noexcept { return nullptr; }
    static bool IsEmpty(Type h) noexcept { return h == nullptr; }
    static bool Close(Type h) noexcept { return DeleteObject(h) != FALSE; }
};

struct MemoryDcTraits
{
    using Type = HDC;
    static Type Empty() noexcept { return nullptr; }
    static bool IsEmpty(Type h) noexcept { return h == nullptr; }
    static bool Close(Type h) noexcept { return DeleteDC(h) != FALSE; }
};

struct WindowTraits
{
    using Type = HWND;
    static Type Empty() noexcept { return nullptr; }
    static bool IsEmpty(Type h) noexcept { return h == nullptr; }
    static bool Close(Type h) noexcept { return DestroyWindow(h) != FALSE; }
};

using ScopedIcon = UniqueResource<IconTraits>;
using ScopedGdiObject = UniqueResource<GdiObjectTraits>;
using ScopedMemoryDc = UniqueResource<MemoryDcTraits>;
using ScopedWindow = UniqueResource<WindowTraits>;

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
