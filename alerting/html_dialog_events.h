// Event sink of the HTML dialog: ends the alert's message loop with the
// answer the page delivered.
#pragma once

#include <windows.h>

#include <ravelgate/ravelgate.h>

#include "support/com_object.h"

// The SDK's event interface has the same name at global scope, so the sink
// lives in the module's namespace.
namespace ravelgate {

class HtmlDialogEvents final : public ComObject<HtmlDialogEvents, ::HtmlDialogEvents>
{
public:
    // With one reference, the caller's. Null when out of memory.
    static HtmlDialogEvents *Create(DWORD nQuitSwitch);

    HRESULT STDMETHODCALLTYPE OnDialogEvent(DWORD dwArg1, DWORD dwArg2, DWORD dwArg3, DWORD dwArg4, DWORD dwArg5,
                                            DWORD dwArg6, DWORD dwExitCode, DWORD dwArg8) override;

private:
    friend class ComObject<HtmlDialogEvents, ::HtmlDialogEvents>;
    explicit HtmlDialogEvents(DWORD nQuitSwitch) : m_nQuitSwitch(nQuitSwitch) {}
    ~HtmlDialogEvents() = default;

    DWORD m_nQuitSwitch;
};

} // namespace ravelgate
