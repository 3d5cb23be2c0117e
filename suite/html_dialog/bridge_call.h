// One request of the page's script, carried from the page server's thread
// to the dialog's thread, where the dialog's properties and its event sink
// live, and answered there. Reference-counted as a COM object because both
// threads hold it, and either may let go last.
#pragma once

#include <windows.h>

#include <string>

#include "support/com_object.h"

namespace raveldialog {

// Sent to the dialog window; lParam is the BridgeCall, whose reference the
// window procedure releases when it has filled in the reply.
constexpr UINT kBridgeCallMessage = WM_APP + 0x52;

enum class BridgeAction
{
    Property, // window.external.GetProperty(sName)
    Invoke,   // <property sName>.<sMethod>(nArgument)
    Event     // window.external.RaiseEvent(nArgument)
};

class BridgeCall final : public ravelgate::ComObject<BridgeCall, IUnknown>
{
public:
    // Count 1, the caller's. Null when out of memory.
    static BridgeCall *Create(BridgeAction action);

    BridgeAction action;
    std::wstring sName;
    std::wstring sMethod;
    LONG nArgument = 0;

    // The reply: an HTTP status and, for 200, a JSON body.
    int nStatus = 404;
    std::string sBody;

private:
    friend class ravelgate::ComObject<BridgeCall, IUnknown>;
    explicit BridgeCall(BridgeAction a) : action(a) {}
    ~BridgeCall() = default;
};

} // namespace raveldialog
