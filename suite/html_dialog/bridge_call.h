// One request of the page's script, carried from the page server's thread
// to the dialog's thread, where the dialog's properties and its event sink
// live, and answered there. Counted with interlocked operations because
// both threads hold it.
#pragma once

#include <windows.h>

#include <string>

namespace raveldialog {

// Sent to the dialog window; lParam is the BridgeCall, whose reference the
// window procedure releases when it has filled in the reply.
constexpr UINT BridgeCallMessage = WM_APP + 0x52;

enum class BridgeAction
{
    Property, // window.external.GetProperty(sName)
    Invoke,   // <property sName>.<sMethod>(nArgument)
    Event     // window.external.RaiseEvent(nArgument)
};

class BridgeCall
{
public:
    static BridgeCall *Create(BridgeAction action);
    void AddRef();
    void Release();

    BridgeAction action;
    std::wstring sName;
    std::wstring sMethod;
    LONG nArgument = 0;

    // The reply: an HTTP status and, for 200, a JSON body.
    int nStatus = 404;
    std::string sBody;

private:
    explicit BridgeCall(BridgeAction a) : action(a) {}
    ~BridgeCall() = default;

    volatile LONG m_nRefs = 1;
};

} // namespace raveldialog
