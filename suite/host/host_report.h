// The lines ravelhost prints.
#pragma once

#include "suite/mail/mail_message.h"

#include <ravelgate/ravelgate.h>

#include <string>
#include <string_view>

namespace ravelhost {

// "allow", "stop", "reported", "no verdict"; "unknown" for other values.
const char *VerdictWord(LONG nVerdict);

// "<file>: <word> (<n>) | recipients: ... | subject: ... | sent: ...".
std::string FormatResultLine(std::string_view file, LONG nVerdict, const ravelmail::MailMessage &message);

// Why the verdict is what it is when nobody answered it, from what the
// module told the mail item: nobody could be asked, the details asked for
// could not be shown, or the alert was closed unanswered. Empty otherwise.
std::string HandlingNote(const ravelmail::VerdictReport &report);

// "0x80070578: Invalid window handle." (the system's text for the code,
// when it has one).
std::string ErrorText(HRESULT hr);

// "YYYY-MM-DD HH:MM:SS UTC".
std::string FormatUtcTime(int32_t tUtc);

// Control characters of e-mail texts become "?" so a message cannot drive
// the terminal it is printed on.
std::string PrintableText(std::string_view text);

} // namespace ravelhost
