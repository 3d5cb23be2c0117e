#include "alerting/html_dialog_events.h"

#include <new>

namespace ravelgate {

HtmlDialogEvents *HtmlDialogEvents::Create(DWORD nQuitSwitch)
{
    return new (std::nothrow) HtmlDialogEvents(nQuitSwitch);
}

HRESULT STDMETHODCALLTYPE HtmlDialogEvents::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_HtmlDialogEvents)) {
        *ppv = static_cast<::HtmlDialogEvents *>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE HtmlDialogEvents::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&m_nRefCount));
}

ULONG STDMETHODCALLTYPE HtmlDialogEvents::Release()
{
    LONG nCount = InterlockedDecrement(&m_nRefCount);
    if (nCount == 0)
        delete this;
    return static_cast<ULONG>(nCount);
}

HRESULT STDMETHODCALLTYPE HtmlDialogEvents::OnDialogEvent(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                                                          DWORD dwExitCode, DWORD)
{
    // Every answer of the page ends the alert's loop; the loop's owner maps
    // the code to a verdict.
    if (m_nQuitSwitch != 0)
        PostQuitMessage(static_cast<int>(dwExitCode));
    return S_OK;
}

} // namespace ravelgate
