// Where everything of one alert goes, in client coordinates: a band with
// the large icon and the bold title, the picture beside the message, the
// second text, then the buttons one below the other in the caller's order.
#pragma once

#include <windows.h>

#include "suite/ui_library/alert_content.h"
#include "suite/ui_library/alert_fonts.h"

namespace tessaran {

// Measuring and drawing must break lines alike, or a text is cut. Long
// words (a subject without spaces) are broken rather than run off the edge;
// a worm's "&" is shown, not taken for a mnemonic.
constexpr UINT kAlertTextFormat = DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX;

constexpr int kMinAlertWidth = 120;
constexpr int kLargeIconSize = 32;
constexpr int kSmallIconSize = 16;

struct AlertLayout
{
    int cx = 0;
    int cy = 0;
    int cyBand = 0; // height of the band behind the large icon and the title
    RECT rcLargeIcon = {};
    RECT rcTitle = {};
    RECT rcPicture = {};
    RECT rcMessage = {};
    RECT rcSecondText = {};
    RECT arcButtons[kMaxAlertButtons] = {};
};

// The caller's width, kept within what can be laid out and what the screen holds.
int ClampAlertWidth(LONG nWidth, int cxWorkArea);

// Texts measured with DrawText on hdc; when the whole would be taller than
// cyMax the message gives up lines so that the buttons stay on screen.
AlertLayout ComputeAlertLayout(HDC hdc, const AlertContent &content, const AlertFonts &fonts, int cx, int cyMax);

} // namespace tessaran
