// The host's mail item: the MailItem interface over one parsed e-mail.
#pragma once

#include "suite/mail/mail_message.h"

#include <ravelgate/ravelgate.h>

namespace ravelmail {

// Creates a mail item holding copies of the message's texts; *ppItem gets
// one reference (null on failure).
HRESULT CreateHostMailItem(const MailMessage &message, MailItem **ppItem);

} // namespace ravelmail
