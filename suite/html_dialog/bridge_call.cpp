#include "bridge_call.h"

#include <new>

namespace raveldialog {

BridgeCall *BridgeCall::Create(BridgeAction action)
{
    return new (std::nothrow) BridgeCall(action);
}

void BridgeCall::AddRef()
{
    InterlockedIncrement(&m_nRefs);
}

void BridgeCall::Release()
{
    if (InterlockedDecrement(&m_nRefs) == 0)
        delete this;
}

} // namespace raveldialog
