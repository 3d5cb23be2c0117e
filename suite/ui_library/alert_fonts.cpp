#include "suite/ui_library/alert_fonts.h"

namespace tessaran {

namespace {

bool ReadMessageFont(LOGFONTA *pFont)
{
    // The size without the later padded-border field, which older systems
    // refuse: every version fills the message font from it.
    NONCLIENTMETRICSA metrics = {};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
        *pFont = metrics.lfMessageFont;
        return true;
    }
    return GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof *pFont, pFont) == sizeof *pFont;
}

} // namespace

bool AlertFonts::Create()
{
    Reset();
    LOGFONTA font;
    if (!ReadMessageFont(&font))
        return false;
    m_text.Attach(CreateFontIndirectA(&font));
    font.lfWeight = FW_BOLD;
    m_title.Attach(CreateFontIndirectA(&font));
    if (!m_text || !m_title) {
        Reset();
        return false;
    }
    return true;
}

void AlertFonts::Reset()
{
    m_title.Reset();
    m_text.Reset();
}

} // namespace tessaran
