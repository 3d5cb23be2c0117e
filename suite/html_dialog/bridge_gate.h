// Who may use a dialog's page server. The browser is sent to an address
// that carries a launch token; loading it once gives the page a session
// secret, which the page keeps in memory and sends with every bridge call.
// The launch token is dead from then on. A launch token loaded a second
// time means the page has reached someone besides the person's browser:
// the gate locks, and the bridge takes no call from then on.
//
// The dialog's thread asks for new launch tokens ("Open it again"); the
// server's thread redeems them and checks sessions: one lock guards both.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace raveldialog {

enum class LaunchLoad
{
    Opened, // the live launch token: the page is served with a new session
    Replay, // a launch token that opened the page before: the gate is locked now
    Unknown // no token of ours (or one replaced before it was used)
};

class BridgeGate
{
public:
    BridgeGate();
    ~BridgeGate();
    BridgeGate(const BridgeGate &) = delete;
    BridgeGate &operator=(const BridgeGate &) = delete;

    // A new launch token and its number (1, 2, ...); the one not yet used,
    // if any, is dead from now on. False when no random token could be made.
    bool NewLaunch(std::string *pToken, UINT *pnLaunch);
    // The first load of the live token issues the session (and ends every
    // earlier session: one browser page at a time); *pnLaunch is the number
    // of the launch it spent.
    LaunchLoad Load(const char *pCandidate, size_t cchCandidate, std::string *pSession, UINT *pnLaunch);
    // Whether a bridge call carrying this secret may be taken: the current
    // session's secret, and the gate not locked.
    bool Admits(const std::string &candidate);
    // Whether the text names the live launch token (for the server's
    // bookkeeping; nothing is spent).
    bool IsLiveLaunch(const char *pCandidate, size_t cchCandidate);
    bool IsLocked();
    // Forgets every token and secret.
    void Clear();

private:
    CRITICAL_SECTION m_lock;
    std::string m_launch;              // live, not yet used
    UINT m_nLaunch = 0;                // its number
    std::vector<std::string> m_opened; // used once each
    std::string m_session;
    bool m_bLocked = false;
};

} // namespace raveldialog
