// The alert mutex's one handle in this process. Creating the named mutex
// with its access list costs two server round trips on every e-mail, though
// almost none of them alerts; the handle is therefore made once, kept, and
// closed by Ravelgate_UnInitialize (and so by the last process detach).
// Alerts are serialised across processes by the same mutex as before.
#pragma once

#include "support/named_mutex.h"

namespace ravelgate {

constexpr const char *kAlertMutexName = "RAVELGATE_ALERT_MUTEX";

// The process's alert mutex, created (or opened) on first use. A creation
// that failed is tried again on the next use; until then the mutex has no
// handle and alerts are not serialised.
NamedMutex &OpenProcessAlertMutex();

void CloseProcessAlertMutex();

} // namespace ravelgate
