#include "suite/ui_library/alert_paint.h"

#include <string>

namespace tessaran {

namespace {

constexpr int kButtonIconInset = 6;

std::string WindowText(HWND hWnd)
{
    const int nLength = GetWindowTextLengthA(hWnd);
    if (nLength <= 0)
        return std::string();
    std::string sText(static_cast<size_t>(nLength) + 1, '\0');
    const int nRead = GetWindowTextA(hWnd, &sText[0], nLength + 1);
    sText.resize(nRead > 0 ? static_cast<size_t>(nRead) : 0);
    return sText;
}

void FillSolid(HDC hdc, const RECT &rc, COLORREF cr)
{
    ravelgate::ScopedGdiObject brush(CreateSolidBrush(cr));
    if (brush)
        FillRect(hdc, &rc, static_cast<HBRUSH>(brush.Get()));
}

void DrawPicture(HDC hdc, HBITMAP hPicture, const RECT &rc)
{
    BITMAP bitmap;
    if (!hPicture || IsRectEmpty(&rc) || GetObjectA(hPicture, sizeof bitmap, &bitmap) != sizeof bitmap)
        return;
    ravelgate::ScopedMemoryDc source(CreateCompatibleDC(hdc));
    if (!source)
        return;
    ravelgate::ScopedSelection selected(source.Get(), hPicture);
    // The default mode combines the dropped pixels with those kept, which spoils a shrunk colour
    // picture; this one just leaves them out.
    SetStretchBltMode(hdc, COLORONCOLOR);
    StretchBlt(hdc, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, source.Get(), 0, 0, bitmap.bmWidth,
               bitmap.bmHeight, SRCCOPY);
}

} // namespace

BufferedCanvas::BufferedCanvas(HDC hdcTarget, const RECT &rc) : m_hdcTarget(hdcTarget), m_rc(rc)
{
    const int cx = rc.right - rc.left;
    const int cy = rc.bottom - rc.top;
    if (cx <= 0 || cy <= 0)
        return;
    m_dc.Attach(CreateCompatibleDC(hdcTarget));
    // Made from the target, as a new memory DC holds a monochrome bitmap and would yield another
    // monochrome one.
    m_bitmap.Attach(CreateCompatibleBitmap(hdcTarget, cx, cy));
    if (!m_dc || !m_bitmap) {
        m_bitmap.Reset();
        m_dc.Reset();
        return;
    }
    m_hOldBitmap = SelectObject(m_dc.Get(), m_bitmap.Get());
    // Moves the origin so that callers draw in the target's coordinates: with rc.left 10, x = 10
    // lands in column 0 of the bitmap.
    SetViewportOrgEx(m_dc.Get(), -rc.left, -rc.top, nullptr);
}

BufferedCanvas::~BufferedCanvas()
{
    if (!m_dc)
        return;
    // The shift is undone first, because BitBlt reads its source position, 0,0, in the DC's
    // logical coordinates. The old bitmap goes back in last, since a bitmap cannot be deleted
    // while it is selected.
    SetViewportOrgEx(m_dc.Get(), 0, 0, nullptr);
    BitBlt(m_hdcTarget, m_rc.left, m_rc.top, m_rc.right - m_rc.left, m_rc.bottom - m_rc.top, m_dc.Get(), 0, 0, SRCCOPY);
    SelectObject(m_dc.Get(), m_hOldBitmap);
}

COLORREF AlertBackground()
{
    return GetSysColor(COLOR_WINDOW);
}

COLORREF AlertBandBackground()
{
    return GetSysColor(COLOR_3DFACE);
}

void PaintAlertSurface(HDC hdc, const RECT &rcClient, const AlertLayout &layout, const AlertContent &content)
{
    FillSolid(hdc, rcClient, AlertBackground());
    if (layout.cyBand > 0) {
        RECT rcBand = {rcClient.left, rcClient.top, rcClient.right, rcClient.top + layout.cyBand};
        FillSolid(hdc, rcBand, AlertBandBackground());
    }
    if (content.hLargeIcon)
        DrawIconEx(hdc, layout.rcLargeIcon.left, layout.rcLargeIcon.top, content.hLargeIcon, kLargeIconSize,
                   kLargeIconSize, 0, nullptr, DI_NORMAL);
    DrawPicture(hdc, content.hPicture, layout.rcPicture);
    // The frame follows the full layout, not the part slid in so far.
    RECT rcFrame = {0, 0, layout.cx, layout.cy};
    FrameRect(hdc, &rcFrame, GetSysColorBrush(COLOR_3DDKSHADOW));
}

void PaintAlertText(const DRAWITEMSTRUCT &item, HFONT hFont, COLORREF crBackground)
{
    BufferedCanvas canvas(item.hDC, item.rcItem);
    const HDC hdc = canvas.Dc();
    FillSolid(hdc, item.rcItem, crBackground);
    const std::string sText = WindowText(item.hwndItem);
    ravelgate::ScopedSelection font(hdc, hFont);
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, GetSysColor(COLOR_WINDOWTEXT));
    RECT rc = item.rcItem;
    DrawTextA(hdc, sText.c_str(), static_cast<int>(sText.size()), &rc, kAlertTextFormat);
}

void PaintAlertButton(const DRAWITEMSTRUCT &item, HICON hIcon, HFONT hFont)
{
    BufferedCanvas canvas(item.hDC, item.rcItem);
    const HDC hdc = canvas.Dc();
    const bool bPressed = (item.itemState & ODS_SELECTED) != 0;
    RECT rc = item.rcItem;
    DrawFrameControl(hdc, &rc, DFC_BUTTON, DFCS_BUTTONPUSH | (bPressed ? DFCS_PUSHED : 0));
    const int nShift = bPressed ? 1 : 0; // the face moves with the press

    int xText = rc.left + kButtonIconInset;
    if (hIcon) {
        // In a button 26 high the icon starts 5 below the top; the text then starts 6 + 16 + 6 =
        // 28 from the left edge.
        const int yIcon = rc.top + (rc.bottom - rc.top - kSmallIconSize) / 2;
        DrawIconEx(hdc, xText + nShift, yIcon + nShift, hIcon, kSmallIconSize, kSmallIconSize, 0, nullptr, DI_NORMAL);
        xText += kSmallIconSize + kButtonIconInset;
    }
    const std::string sText = WindowText(item.hwndItem);
    ravelgate::ScopedSelection font(hdc, hFont);
    SetBkMode(hdc, TRANSPARENT);
    const bool bDisabled = (item.itemState & ODS_DISABLED) != 0;
    SetTextColor(hdc, GetSysColor(bDisabled ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
    RECT rcText = {xText + nShift, rc.top + nShift, rc.right - kButtonIconInset + nShift, rc.bottom + nShift};
    // DT_NOPREFIX is not set here, so an ampersand in a caption underlines the next letter, unlike
    // in the alert's texts.
    DrawTextA(hdc, sText.c_str(), static_cast<int>(sText.size()), &rcText,
              DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);

    // DrawFocusRect inverts pixels, so a second call on the same face would erase the first; here
    // each paint starts from a newly drawn face.
    if (item.itemState & ODS_FOCUS) {
        RECT rcFocus = rc;
        InflateRect(&rcFocus, -3, -3);
        DrawFocusRect(hdc, &rcFocus);
    }
}

} // namespace tessaran
