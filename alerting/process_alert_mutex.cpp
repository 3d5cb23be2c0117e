#include "alerting/process_alert_mutex.h"

#include "support/spin_gate.h"

namespace ravelgate {

namespace {

// Two threads of a host may both make their first call at once.
SpinGate g_alertMutexGate;
NamedMutex g_alertMutex;

} // namespace

NamedMutex &OpenProcessAlertMutex()
{
    SpinGate::Scope scope(g_alertMutexGate);
    if (!g_alertMutex.Handle())
        g_alertMutex.Create(kAlertMutexName, FALSE);
    return g_alertMutex;
}

void CloseProcessAlertMutex()
{
    SpinGate::Scope scope(g_alertMutexGate);
    g_alertMutex.Close();
}

} // namespace ravelgate
