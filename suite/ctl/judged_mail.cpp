/*
 * Turns the bytes of an e-mail file into a JudgedMail, choosing between two parsers by the very
 * first bytes. LooksStored makes that choice for both ParseJudgedMail and StoredArrival, so
 * placing a file by its arrival and parsing it later agree on which files carry the proxy's
 * fields.
 */
#include "suite/ctl/judged_mail.h"

#include "suite/mail/mail_date.h"
#include "suite/proxy/stored_message.h"
#include "suite/proxy/verdict_judge.h"

#include <windows.h>

namespace ravelctl {

namespace {

constexpr char kFirstProxyField[] = "X-Ravelgate-Envelope-From:";

} // namespace

bool LooksStored(std::string_view head)
{
    const size_t nName = sizeof(kFirstProxyField) - 1;
    // The view need not end in a zero byte, so its length is checked first and both lengths are
    // passed to the comparison, which ignores case.
    return head.size() >= nName &&
           CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, head.data(), static_cast<int>(nName), kFirstProxyField,
                          static_cast<int>(nName)) == CSTR_EQUAL;
}

bool StoredArrival(const std::string &head, int32_t *ptArrived)
{
    ravelproxy::StoredMessage stored;
    return LooksStored(head) && ravelproxy::ParseStoredHead(head, &stored) &&
           ravelmail::ParseMailDate(stored.arrived, *ptArrived);
}

bool ParseJudgedMail(std::string_view data, int32_t tReadTime, JudgedMail &mail, ravelbase::Failure *pFailure)
{
    mail = JudgedMail();
    if (!LooksStored(data))
        return ravelmail::ParseMailMessage(data, tReadTime, mail.message, pFailure);
    ravelproxy::StoredMessage stored;
    int32_t tArrived = 0;
    if (!ravelproxy::ParseStoredHead(std::string(data), &stored))
        return ravelbase::Fail(pFailure, "starts with the proxy's fields, but they are cut short or broken");
    if (!ravelmail::ParseMailDate(stored.arrived, tArrived))
        return ravelbase::Fail(pFailure, "the proxy's arrival time does not parse: " + stored.arrived);
    // As the proxy handed it to the module: its fields are not the
    // client's text, and the envelope's recipients and the arrival count.
    std::string_view client = data.substr(stored.cbHead);
    // The cut comes after the cbHead bytes are skipped, so long proxy fields take nothing from the
    // kJudgedPrefix bytes left for the client's text.
    if (client.size() > ravelproxy::kJudgedPrefix)
        client = client.substr(0, ravelproxy::kJudgedPrefix);
    ravelmail::ParseSubmittedMessage(client, stored.recipients, tArrived, mail.message);
    mail.bStored = true;
    mail.note = stored.note;
    mail.nEnvelopeRecipients = stored.recipients.size();
    return true;
}

} // namespace ravelctl
