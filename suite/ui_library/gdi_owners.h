// Owners for the GDI objects the alert makes for itself: fonts, bitmaps and
// memory device contexts. The images it is handed stay its caller's.
#pragma once

#include <windows.h>

#include "support/unique_resource.h"

namespace tessaran {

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

using ScopedGdiObject = ravelgate::UniqueResource<GdiObjectTraits>;
using ScopedMemoryDc = ravelgate::UniqueResource<MemoryDcTraits>;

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

} // namespace tessaran
