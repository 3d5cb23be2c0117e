// E-mail files read as the host that judged them read them. A file the
// proxy kept in its outbox or quarantine starts with the proxy's own
// fields: it was judged by its envelope (every recipient, Bcc ones too)
// and its arrival, with the client's data after those fields, and is read
// that way again; any other file is read as an e-mail file.
#pragma once

#include "suite/mail/mail_message.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace ravelctl {

struct JudgedMail
{
    ravelmail::MailMessage message;
    bool bStored = false; // a file the proxy stored
    std::string note;     // its "X-Ravelgate-Note", if any
    size_t nEnvelopeRecipients = 0;
};

// tReadTime stands in for a missing Date of an ordinary file. False with a
// reason when the data is no e-mail, or looks like a stored file but its
// proxy fields are broken (such a file is not judged as something else).
bool ParseJudgedMail(std::string_view data, int32_t tReadTime, JudgedMail &mail, ravelbase::Failure *pFailure);

// The arrival a stored file's proxy fields give, for placing it among
// others; false for any other text (or one cut before the fields end).
bool StoredArrival(const std::string &head, int32_t *ptArrived);

// Whether the text starts as the proxy's stored files start.
bool LooksStored(std::string_view head);

} // namespace ravelctl
