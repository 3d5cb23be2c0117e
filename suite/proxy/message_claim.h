// One process's claim on a stored message it is about to send, so that the
// proxy's sender, "ravelctl outbox flush" and two releases of the same
// message never send it twice. The claim is a lock file,
// "sending\ID.lock", held open with no sharing and deleted by the system
// when its handle closes (also when the process dies), then the message
// moved by one rename into "sending". Whoever holds the lock owns the
// message until it has moved it out of "sending" again.
//
// A message left in "sending" with no lock held is what a process left
// behind that died while sending it. It goes back to its folder and is
// sent again: the upstream may then get it twice, if it had taken its data
// just before the process died, but it is never lost (the choice mail
// servers make, RFC 5321 section 6.1).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "suite/base/failure.h"
#include "support/unique_resource.h"

namespace ravelproxy {

class MessageClaim
{
public:
    MessageClaim() = default;
    // A claim not yet settled goes back to its folder.
    ~MessageClaim();
    MessageClaim(const MessageClaim &) = delete;
    MessageClaim &operator=(const MessageClaim &) = delete;

    // Claims the waiting message ID of folder. False with ERROR_BUSY when
    // another process holds it, ERROR_FILE_NOT_FOUND when it is not waiting
    // (sent, deleted or never there), or another error code.
    bool Take(const std::wstring &folder, const std::string &id, ravelbase::Failure *pFailure);
    bool IsTaken() const { return !m_name.empty(); }
    // The message's file while it is claimed.
    std::wstring Path() const;

    // Settles the claim: back where it waited (to be sent later), deleted
    // (it went), or moved to a subfolder with its outcome written beside it.
    bool Return(ravelbase::Failure *pFailure);
    bool Remove(ravelbase::Failure *pFailure);
    bool MoveTo(const wchar_t *pszSubFolder, const std::string &outcome, ravelbase::Failure *pFailure);

private:
    void Drop();

    std::wstring m_folder;
    std::wstring m_home; // where it waited, and goes back to
    std::wstring m_name; // the message's file name, "ID.eml"
    ravelgate::ScopedHandle m_lock;
};

// Sends back into folder every message left in its "sending" by a process
// that died; *pReturned (may be null) gets their IDs.
void ReturnAbandonedClaims(const std::wstring &folder, std::vector<std::string> *pReturned);

} // namespace ravelproxy
