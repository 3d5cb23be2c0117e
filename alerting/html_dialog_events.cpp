#include "alerting/html_dialog_events.h"

#include <new>

namespace ravelgate {

HtmlDialogEvents *HtmlDialogEvents::Create(DWORD nQuitSwitch)
{
    return new (std::nothrow) HtmlDialogEvents(nQuitSwitch);
}

HRESULT STDMETHODCALLTYPE HtmlDialogEvents::OnDialogEvent(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD dwExitCode,
                                                          DWORD)
{
    // Every answer of the page ends the alert's loop; the loop's owner maps
    // the code to a verdict.
    if (m_nQuitSwitch != 0)
        PostQuitMessage(static_cast<int>(dwExitCode));
    return S_OK;
}

} // namespace ravelgate
