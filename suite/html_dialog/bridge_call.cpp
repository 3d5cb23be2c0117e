/*
 * Allocates with nothrow new, so a failed allocation gives null, not std::bad_alloc.
 */
#include "suite/html_dialog/bridge_call.h"

#include <new>

namespace raveldialog {

BridgeCall *BridgeCall::Create(BridgeAction action)
{
    return new (std::nothrow) BridgeCall(action);
}

} // namespace raveldialog
