// One e-mail file read into the three texts and the time a mail item
// hands to the detection module.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "suite/base/failure.h"

namespace ravelmail {

// A mail item's buffers hold 4096 bytes with the terminating NUL.
constexpr size_t kMaxMailText = 4095;

enum class DateSource
{
    Header,            // from the Date field
    MissingHeader,     // no Date field: the time of reading
    UnparseableHeader, // a Date field that does not parse: the time of reading
    Arrival            // submitted mail: the moment its data ended, whatever its Date says
};

// How the module reached its verdict, as it tells a mail item that offers
// VerdictEvents (see ravelgate.h, VerdictHandling).
struct VerdictReport
{
    LONG nVerdict = 0;
    LONG nHandling = 0;
    LONG nReason = 0;
    LONG nAnswer = 0;
    HRESULT hrAlert = S_OK;
};

struct MailMessage
{
    std::string strSubject;     // ANSI, at most kMaxMailText bytes
    std::string strRecipients;  // bare addresses joined with ";", whole ones only
    std::string strBody;        // first text/plain part, ANSI, CRLF line ends
    size_t nRecipients = 0;     // addresses in strRecipients
    size_t nAddressesFound = 0; // addresses in the headers (some may not fit)
    int32_t tSent = 0;
    DateSource dateSource = DateSource::MissingHeader;
    // Who sends, as the alert names it (MailPropertySendingProgram), asked
    // only when an alert is shown; none, or an empty text: the module names
    // the host's process.
    std::function<std::string()> fnSendingProgram;
    // Told how the verdict was reached, when the module tells it.
    std::function<void(const VerdictReport &)> fnVerdictReport;
};

// Parses an RFC 5322 message. tReadTime stands in for a missing or
// unparseable Date. False, with a reason, when data is no message at all
// (no header field).
bool ParseMailMessage(std::string_view data, int32_t tReadTime, MailMessage &message, ravelbase::Failure *pFailure);

// A message as a submission host hands it to the module: the subject and
// body of its data, but the envelope's recipients (those it will really be
// delivered to, Bcc included, which the headers need not name) and the
// moment its data arrived (a worm may write any Date). The data is read as
// a receiving mail program reads it, whatever it holds: a continuation
// line before the first field belongs to no field, data without a header
// field (empty, or starting with the blank line) is all body. A message
// that is refused by no receiver cannot be refused a verdict.
void ParseSubmittedMessage(std::string_view data, const std::vector<std::string> &envelopeRecipients, int32_t tArrived,
                           MailMessage &message);

// The texts' normal form: bare CR and LF become CRLF, NUL bytes (which would
// end a C text early) are dropped, then the text is cut to nMax bytes
// without splitting a character of the ANSI code page.
void NormalizeMailText(std::string &text, bool bLineBreaks, size_t nMax);

} // namespace ravelmail
