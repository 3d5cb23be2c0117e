#include "suite/ui_library/alert_layout.h"

#include "support/gdi_owners.h"

namespace tessaran {

namespace {

constexpr int kMargin = 8;
constexpr int kGap = 6;
constexpr int kButtonGap = 4;
constexpr int kButtonPadding = 10;

int MeasureText(HDC hdc, HFONT hFont, const std::string &sText, int cx)
{
    if (sText.empty() || cx <= 0)
        return 0;
    ravelgate::ScopedSelection font(hdc, hFont);
    RECT rc = {0, 0, cx, 0};
    DrawTextA(hdc, sText.c_str(), static_cast<int>(sText.size()), &rc, kAlertTextFormat | DT_CALCRECT);
    return rc.bottom > 0 ? rc.bottom : 0;
}

int LineHeight(HDC hdc, HFONT hFont)
{
    ravelgate::ScopedSelection font(hdc, hFont);
    TEXTMETRICA metrics;
    return GetTextMetricsA(hdc, &metrics) ? metrics.tmHeight : 16;
}

// The picture keeps its proportions and takes at most a third of the inner width.
SIZE PictureSize(HBITMAP hPicture, int cxInner)
{
    SIZE size = {0, 0};
    BITMAP bitmap;
    if (!hPicture || GetObjectA(hPicture, sizeof bitmap, &bitmap) != sizeof bitmap || bitmap.bmWidth <= 0 ||
        bitmap.bmHeight <= 0)
        return size;
    size.cx = bitmap.bmWidth;
    size.cy = bitmap.bmHeight;
    // With cxInner 240 the limit is 80, so a 300 x 200 picture becomes 80 x 53. The height is
    // scaled first, while size.cx still holds the old width. Smaller pictures are not enlarged.
    const int cxLimit = cxInner / 3;
    if (size.cx > cxLimit) {
        size.cy = MulDiv(size.cy, cxLimit, size.cx);
        size.cx = cxLimit;
    }
    return size;
}

// A negative cyMessageLimit means no limit.
AlertLayout Place(HDC hdc, const AlertContent &content, const AlertFonts &fonts, int cx, int cyMessageLimit)
{
    AlertLayout layout;
    layout.cx = cx;
    const int cxInner = cx - 2 * kMargin;
    int y = kMargin;

    // Band: large icon, bold title beside it.
    int xTitle = kMargin;
    int cyBandContent = 0;
    if (content.hLargeIcon) {
        SetRect(&layout.rcLargeIcon, kMargin, y, kMargin + kLargeIconSize, y + kLargeIconSize);
        xTitle += kLargeIconSize + kGap;
        cyBandContent = kLargeIconSize;
    }
    const int cyTitle = MeasureText(hdc, fonts.Title(), content.sTitle, cx - kMargin - xTitle);
    SetRect(&layout.rcTitle, xTitle, y, cx - kMargin, y + cyTitle);
    if (cyTitle > cyBandContent)
        cyBandContent = cyTitle;
    else if (cyTitle > 0)
        OffsetRect(&layout.rcTitle, 0, (cyBandContent - cyTitle) / 2); // centred on the icon
    // With the icon and a title 16 high, the content is 32, the title has moved down by 8, the
    // band is 8 + 32 + 8 = 48 and y goes on at 56.
    layout.cyBand = cyBandContent > 0 ? y + cyBandContent + kMargin : 0;
    y = layout.cyBand > 0 ? layout.cyBand + kMargin : kMargin;

    // Picture and message side by side.
    const SIZE picture = PictureSize(content.hPicture, cxInner);
    int xMessage = kMargin;
    if (picture.cx > 0) {
        SetRect(&layout.rcPicture, kMargin, y, kMargin + picture.cx, y + picture.cy);
        xMessage += picture.cx + kGap;
    }
    int cyMessage = MeasureText(hdc, fonts.Text(), content.sMessage, cx - kMargin - xMessage);
    if (cyMessageLimit >= 0 && cyMessage > cyMessageLimit)
        cyMessage = cyMessageLimit;
    SetRect(&layout.rcMessage, xMessage, y, cx - kMargin, y + cyMessage);
    const int cyBody = picture.cy > cyMessage ? picture.cy : cyMessage;
    if (cyBody > 0)
        y += cyBody + kGap;

    const int cySecond = MeasureText(hdc, fonts.Text(), content.sSecondText, cxInner);
    SetRect(&layout.rcSecondText, kMargin, y, cx - kMargin, y + cySecond);
    if (cySecond > 0)
        y += cySecond + kGap;

    int cyButton = LineHeight(hdc, fonts.Text());
    if (cyButton < kSmallIconSize)
        cyButton = kSmallIconSize;
    cyButton += kButtonPadding;
    for (LONG i = 0; i < content.nButtons; ++i) {
        SetRect(&layout.arcButtons[i], kMargin, y, cx - kMargin, y + cyButton);
        y += cyButton + kButtonGap;
    }
    // The last button's gap has no button after it and is taken back. This relies on at least one
    // button, which CopyAlertContent demands.
    layout.cy = y - kButtonGap + kMargin;
    return layout;
}

} // namespace

int ClampAlertWidth(LONG nWidth, int cxWorkArea)
{
    int cx = nWidth < kMinAlertWidth ? kMinAlertWidth : static_cast<int>(nWidth);
    // A work area below the minimum is ignored, so the width never falls under 120.
    if (cxWorkArea >= kMinAlertWidth && cx > cxWorkArea)
        cx = cxWorkArea;
    return cx;
}

AlertLayout ComputeAlertLayout(HDC hdc, const AlertContent &content, const AlertFonts &fonts, int cx, int cyMax)
{
    AlertLayout layout = Place(hdc, content, fonts, cx, -1);
    if (cyMax <= 0 || layout.cy <= cyMax)
        return layout;
    // Too tall for the screen: the message is cut, at least one line stays.
    const int cyMessage = layout.rcMessage.bottom - layout.rcMessage.top;
    // With a layout 700 high, cyMax 600, a message of 200 and lines of 16, this gives 100, rounded
    // down to 96. When less than one line would remain, the limit is one line, or the message's
    // height if that is smaller. It never ends up negative, which Place would take as no limit.
    int cyLimit = cyMessage - (layout.cy - cyMax);
    const int cyLine = LineHeight(hdc, fonts.Text());
    if (cyLine > 0)
        cyLimit -= cyLimit % cyLine; // whole lines only
    if (cyLimit < cyLine)
        cyLimit = cyLine < cyMessage ? cyLine : cyMessage;
    return Place(hdc, content, fonts, cx, cyLimit);
}

} // namespace tessaran
