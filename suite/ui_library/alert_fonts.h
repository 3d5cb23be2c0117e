// The alert's two fonts: the system's message font and its bold form for
// the title. Made per alert and deleted with it.
#pragma once

#include <windows.h>

#include "support/gdi_owners.h"

namespace tessaran {

class AlertFonts
{
public:
    AlertFonts() = default;
    AlertFonts(const AlertFonts &) = delete;
    AlertFonts &operator=(const AlertFonts &) = delete;

    bool Create();
    void Reset();

    HFONT Text() const { return static_cast<HFONT>(m_text.Get()); }
    HFONT Title() const { return static_cast<HFONT>(m_title.Get()); }

private:
    ravelgate::ScopedGdiObject m_text;
    ravelgate::ScopedGdiObject m_title;
};

} // namespace tessaran
