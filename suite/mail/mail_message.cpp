#include "suite/mail/mail_message.h"

#include "suite/mail/address_list.h"
#include "suite/mail/ansi_bound.h"
#include "suite/mail/charset.h"
#include "suite/mail/html_text.h"
#include "suite/mail/header_fields.h"
#include "suite/mail/mail_date.h"
#include "suite/mail/mime_body.h"
#include "suite/mail/rfc2047.h"
#include "suite/mail/text_util.h"

#include <vector>

namespace ravelmail {
namespace {

// Charset conversion sees only the start of a decoded body: 16 bytes of
// input for every byte a mail item can hold is more than any charset needs.
constexpr size_t kConversionWindow = 16 * (kMaxMailText + 1);

// Joins whole addresses only: a cut address would be a recipient that does
// not exist. An address holding the list's separator (a quoted "x;y"@host)
// or a NUL byte cannot be written into the ";"-separated list the module
// reads without changing its count or ending it early; like an address past
// the mail item's size it is found, not kept.
std::string JoinAddresses(const std::vector<std::string> &addresses, size_t &nJoined)
{
    std::string joined;
    nJoined = 0;
    for (const std::string &address : addresses) {
        if (address.find_first_of(std::string_view(";\0", 2)) != std::string::npos)
            continue;
        const size_t nNeeded = address.size() + (joined.empty() ? 0 : 1);
        if (joined.size() + nNeeded > kMaxMailText)
            continue;
        if (!joined.empty())
            joined += ';';
        joined += address;
        ++nJoined;
    }
    return joined;
}

} // namespace

void NormalizeMailText(std::string &text, bool bLineBreaks, size_t nMax)
{
    std::string out;
    out.reserve(text.size() < nMax + 2 ? text.size() : nMax + 2);
    for (size_t i = 0; i < text.size() && out.size() <= nMax; ++i) {
        const char c = text[i];
        if (c == '\0')
            continue;
        if (bLineBreaks && c == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else if (bLineBreaks && c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    BoundAnsiText(out, nMax);
    // Every CR is now followed by LF: a CR at the end is half a line break.
    if (bLineBreaks && !out.empty() && out.back() == '\r')
        out.pop_back();
    text.swap(out);
}

namespace {

// The fields the texts and the time come from.
HeaderSection SplitReadFields(std::string_view data)
{
    return SplitHeaderSection(data,
                              {"Subject", "To", "Cc", "Bcc", "Date", "Content-Type", "Content-Transfer-Encoding"});
}

// The texts and time of a header section and its body.
void ReadSection(const HeaderSection &section, int32_t tReadTime, MailMessage &message)
{
    if (const HeaderField *pSubject = FindField(section, "Subject")) {
        message.strSubject = DecodeHeaderText(UnfoldValue(pSubject->rawValue));
        NormalizeMailText(message.strSubject, false, kMaxMailText);
    }

    std::vector<std::string> addresses;
    for (const char *pszName : {"To", "Cc", "Bcc"})
        for (const HeaderField &field : section.fields)
            if (EqualsNoCase(field.name, pszName))
                message.nAddressesFound += AppendAddresses(UnfoldValue(field.rawValue), addresses);
    message.strRecipients = JoinAddresses(addresses, message.nRecipients);

    message.tSent = tReadTime;
    message.dateSource = DateSource::MissingHeader;
    if (const HeaderField *pDate = FindField(section, "Date")) {
        int32_t tSent = 0;
        if (ParseMailDate(UnfoldValue(pDate->rawValue), tSent)) {
            message.tSent = tSent;
            message.dateSource = DateSource::Header;
        } else {
            message.dateSource = DateSource::UnparseableHeader;
        }
    }

    // The plain text, or where there is none the text of the HTML.
    TextPart part;
    const bool bPlain = FindFirstTextPlain(section, part);
    if (bPlain || FindFirstTextHtml(section, part)) {
        std::string decoded = DecodeTransfer(part.content, part.encoding);
        if (decoded.size() > kConversionWindow)
            decoded.resize(kConversionWindow);
        message.strBody = ConvertToAnsi(decoded, CodePageFromCharset(part.charset));
        if (!bPlain)
            message.strBody = HtmlToText(message.strBody);
        NormalizeMailText(message.strBody, true, kMaxMailText);
    }
}

} // namespace

bool ParseMailMessage(std::string_view data, int32_t tReadTime, MailMessage &message, ravelbase::Failure *pFailure)
{
    message = MailMessage();
    if (data.empty())
        return ravelbase::Fail(pFailure, "empty file");
    const HeaderSection section = SplitReadFields(data);
    // White space before the first field would fold it into a field that is
    // not there: no reading of such a header section is the sender's.
    if (section.bStartsFolded)
        return ravelbase::Fail(pFailure, "the header section starts with a continuation line (white space before "
                                         "the first field name)");
    if (section.nFieldsSeen == 0)
        return ravelbase::Fail(pFailure, "no header fields: not an RFC 5322 message");

    ReadSection(section, tReadTime, message);
    return true;
}

void ParseSubmittedMessage(std::string_view data, const std::vector<std::string> &envelopeRecipients, int32_t tArrived,
                           MailMessage &message)
{
    message = MailMessage();
    HeaderSection section = SplitReadFields(data);
    // No field and no blank line: a receiver shows all of it as the text.
    std::string bodyOnly;
    if (section.nFieldsSeen == 0 && !section.bBlankLine) {
        bodyOnly = "\r\n" + std::string(data);
        section = SplitReadFields(bodyOnly);
    }
    ReadSection(section, tArrived, message);
    message.strRecipients = JoinAddresses(envelopeRecipients, message.nRecipients);
    message.nAddressesFound = envelopeRecipients.size();
    message.tSent = tArrived;
    message.dateSource = DateSource::Arrival;
}

} // namespace ravelmail
