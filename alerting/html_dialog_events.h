// Event sink of the HTML dialog: ends the alert's message loop with the
// answer the page delivered.
#pragma once

#include <windows.h>

#include <ravelgate/ravelgate.h>

// The SDK's event interface has the same name at global scope, so the sink
// lives in the module's namespace.
namespace ravelgate {

class HtmlDialogEvents final : public ::HtmlDialogEvents
{
public:
    // Count 0; the creator takes the first reference. Null when out of memory.
    static HtmlDialogEvents *Create(DWORD nQuitSwitch);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE OnDialogEvent(DWORD dwArg1, DWORD dwArg2, DWORD dwArg3, DWORD dwArg4,
                                            DWORD dwArg5, DWORD dwArg6, DWORD dwExitCode,
                                            DWORD dwArg8) override;

private:
    explicit HtmlDialogEvents(DWORD nQuitSwitch) : m_nQuitSwitch(nQuitSwitch) {}
    ~HtmlDialogEvents() = default;

    DWORD m_nQuitSwitch;
    volatile LONG m_nRefCount = 0;
};

} // namespace ravelgate
