#include "suite/proxy/stored_relay.h"

#include <cctype>
#include <ctime>

#include "suite/proxy/message_claim.h"
#include "suite/proxy/message_spool.h"
#include "suite/proxy/stored_folder.h"

namespace ravelproxy {

namespace {

std::string UtcNow()
{
    char szTime[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(szTime, sizeof(szTime), "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&now));
    return szTime;
}

std::wstring TemporaryFolder()
{
    wchar_t szTemp[MAX_PATH + 1] = {};
    const DWORD cch = GetTempPathW(MAX_PATH, szTemp);
    return std::wstring(szTemp, cch > 0 && cch <= MAX_PATH ? cch : 0);
}

// What the upstream said, "said \"...\"", for the user and the log.
std::string Said(const RelayResult &result)
{
    return "upstream said \"" + result.upstreamReply + "\"";
}

// The failure was the upstream's own lasting refusal (5xx), not a
// temporary one or one of the proxy's (which it always gives as 4xx).
bool RefusedForGood(const RelayResult &result)
{
    return !result.reply.empty() && result.reply[0] == '5';
}

// Every later message fails the same way: the upstream gave no reply code
// at all (unreachable, TLS that could not be started or trusted).
bool UpstreamUnusable(const StoredSendResult &result)
{
    return result.outcome == StoredOutcome::TryLater && !result.upstreamReply.empty() &&
           !std::isdigit(static_cast<unsigned char>(result.upstreamReply[0]));
}

} // namespace

bool StoredSmtpMessage(const StoredMessage &stored, const std::string &text, const std::wstring &spoolFolder,
                       SmtpMessage *pMessage, std::string *pReportField, ravelbase::Failure *pFailure)
{
    *pMessage = SmtpMessage();
    pMessage->sender = stored.sender;
    pMessage->recipients = stored.recipients;
    pMessage->bAuthenticated = stored.bClientLogin;
    pMessage->spool = MessageSpool::Create(spoolFolder.empty() ? TemporaryFolder() : spoolFolder, pFailure);
    if (!pMessage->spool)
        return false;
    const char *pData = text.data() + stored.cbHead;
    const size_t cbData = text.size() - stored.cbHead;
    for (size_t i = 0; i < cbData && !pMessage->b8BitMime; ++i)
        pMessage->b8BitMime = (static_cast<unsigned char>(pData[i]) & 0x80) != 0;
    if (!pMessage->spool->Append(pData, cbData) || !pMessage->spool->Finish())
        return ravelbase::Fail(pFailure, "cannot spool the stored message",
                               GetLastError() ? GetLastError() : ERROR_WRITE_FAULT);
    // The one field of the proxy's that the live relay sends too.
    *pReportField = stored.report.empty() ? std::string() : "X-Ravelgate-Report: " + stored.report + "\r\n";
    return true;
}

StoredSendResult SendStoredMessage(const std::wstring &folder, const std::string &id, StoredRole role,
                                   UpstreamSession *pSession)
{
    StoredSendResult result;
    result.id = id;
    MessageClaim claim;
    ravelbase::Failure failure;
    if (!claim.Take(folder, id, &failure)) {
        result.outcome = failure.nCode == ERROR_BUSY ? StoredOutcome::Busy : StoredOutcome::NotWaiting;
        result.text = failure.nCode == ERROR_BUSY ? "being sent by another process now"
                      : failure.nCode == ERROR_FILE_NOT_FOUND
                          ? "not waiting (sent, released or deleted)"
                          : "could not be claimed (error " + std::to_string(failure.nCode) + ")";
        return result;
    }

    StoredMessage stored;
    std::string text;
    SmtpMessage message;
    std::string reportField;
    if (!ReadStoredMessage(claim.Path(), &stored, &text, &failure) ||
        !StoredSmtpMessage(stored, text, std::wstring(), &message, &reportField, &failure)) {
        text.clear();
        if (failure.nCode != ERROR_INVALID_DATA) {
            // A read or the spool failed: nothing is wrong with the message.
            // The code shown is the return's (0 when the message went back).
            ravelbase::Failure returned;
            const bool bReturned = claim.Return(&returned);
            result.outcome = StoredOutcome::TryLater;
            result.text = "could not be read now (error " + std::to_string(bReturned ? 0 : returned.nCode) + ")";
            return result;
        }
        result.outcome = StoredOutcome::Unreadable;
        result.text = "not a message the proxy stored (its fields are missing)";
        if (role == StoredRole::Outbox &&
            claim.MoveTo(kRefusedFolder, "refused " + UtcNow() + ": " + result.text, nullptr))
            result.text += "; moved to refused";
        return result;
    }
    text.clear();

    // The user's release is the user's own decision: signed in as the user.
    const bool bSignIn = role == StoredRole::Quarantine || stored.bClientLogin;
    RelayResult relayed;
    if (pSession->Begin(message, bSignIn, &relayed))
        relayed = pSession->Complete(message, reportField);
    result.upstreamReply = relayed.upstreamReply;
    if (relayed.bDelivered) {
        result.outcome = StoredOutcome::Sent;
        result.text = Said(relayed);
        const bool bSettled =
            role == StoredRole::Outbox
                ? claim.Remove(&failure)
                : claim.MoveTo(kReleasedFolder, "released " + UtcNow() + ": " + Said(relayed), &failure);
        if (!bSettled)
            result.text +=
                " (but it could not be moved out of \"sending\", error " + std::to_string(failure.nCode) + ")";
        return result;
    }
    if (RefusedForGood(relayed)) {
        result.outcome = StoredOutcome::Refused;
        result.text = Said(relayed);
        if (role == StoredRole::Outbox) {
            if (claim.MoveTo(kRefusedFolder, "refused " + UtcNow() + ": " + Said(relayed), nullptr))
                result.text += "; moved to refused";
        } else {
            claim.Return(nullptr);
            result.text += "; it stays in the quarantine";
        }
        return result;
    }
    result.outcome = StoredOutcome::TryLater;
    result.text = relayed.reply + " (" + Said(relayed) + ")";
    claim.Return(nullptr);
    return result;
}

void SendWaitingMessages(const std::wstring &outbox, UpstreamSession *pSession,
                         const std::function<bool(const StoredSendResult &)> &pfnEach)
{
    ReturnAbandonedClaims(outbox, nullptr);
    for (const StoredEntry &entry : ListStoredMessages(outbox)) {
        if (entry.state != StoredState::Waiting)
            continue;
        const StoredSendResult result = SendStoredMessage(outbox, entry.id, StoredRole::Outbox, pSession);
        // Sent or deleted by another process since the listing: not ours to report.
        if (result.outcome == StoredOutcome::NotWaiting || result.outcome == StoredOutcome::Busy)
            continue;
        if (!pfnEach(result) || UpstreamUnusable(result))
            return;
    }
}

} // namespace ravelproxy
