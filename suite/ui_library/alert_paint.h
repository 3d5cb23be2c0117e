// Drawing of the alert. Every part is drawn into a memory bitmap first and
// copied in one go, so sliding and repainting do not flicker.
#pragma once

#include <windows.h>

#include "suite/ui_library/alert_content.h"
#include "suite/ui_library/alert_layout.h"
#include "support/gdi_owners.h"

namespace tessaran {

// A memory bitmap covering rc of the target; drawing uses the target's
// coordinates and lands on the target when the canvas goes. Without memory
// for the bitmap it draws on the target directly.
class BufferedCanvas
{
public:
    BufferedCanvas(HDC hdcTarget, const RECT &rc);
    ~BufferedCanvas();
    BufferedCanvas(const BufferedCanvas &) = delete;
    BufferedCanvas &operator=(const BufferedCanvas &) = delete;

    HDC Dc() const { return m_dc ? m_dc.Get() : m_hdcTarget; }

private:
    HDC m_hdcTarget;
    RECT m_rc;
    ravelgate::ScopedMemoryDc m_dc;
    ravelgate::ScopedGdiObject m_bitmap;
    HGDIOBJ m_hOldBitmap = nullptr;
};

COLORREF AlertBackground();
COLORREF AlertBandBackground();

// Background, band, frame, large icon and picture: what the window itself draws.
void PaintAlertSurface(HDC hdc, const RECT &rcClient, const AlertLayout &layout, const AlertContent &content);

// An owner-drawn text control: its own window text, wrapped as it was measured.
void PaintAlertText(const DRAWITEMSTRUCT &item, HFONT hFont, COLORREF crBackground);

// An owner-drawn button: push-button face, its icon, its window text.
void PaintAlertButton(const DRAWITEMSTRUCT &item, HICON hIcon, HFONT hFont);

} // namespace tessaran
