// The lines ravelhost prints.
#pragma once

#include "mail_message.h"

#include <ravelgate/ravelgate.h>

#include <string>
#include <string_view>

namespace ravelhost {

// "allow", "stop", "reported", "no verdict"; "unknown" for other values.
const char *VerdictWord(LONG nVerdict);

// "<file>: <word> (<n>) | recipients: ... | subject: ... | sent: ...".
std::string FormatResultLine(std::string_view file, LONG nVerdict, const ravelmail::MailMessage &message);

// "YYYY-MM-DD HH:MM:SS UTC".
std::string FormatUtcTime(int32_t tUtc);

// Control characters of e-mail texts become "?" so a message cannot drive
// the terminal it is printed on.
std::string PrintableText(std::string_view text);

} // namespace ravelhost
