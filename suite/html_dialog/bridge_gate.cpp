/*
 * Moves secrets through their states under one lock: NewLaunch sets a live token, Load spends it
 * for a session, and Admits checks later calls against that session. Comparisons go through
 * AccessTokenMatches, so an empty member, meaning none, matches nothing.
 */
#include "suite/html_dialog/bridge_gate.h"

#include "suite/html_dialog/access_token.h"

namespace raveldialog {

namespace {

class Held
{
public:
    explicit Held(CRITICAL_SECTION *pLock) : m_pLock(pLock) { EnterCriticalSection(m_pLock); }
    ~Held() { LeaveCriticalSection(m_pLock); }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;

private:
    CRITICAL_SECTION *m_pLock;
};

// Overwrites the characters first, since clear() alone can leave them in the string's buffer.
void Forget(std::string *pSecret)
{
    if (!pSecret->empty())
        SecureZeroMemory(&(*pSecret)[0], pSecret->size());
    pSecret->clear();
}

} // namespace

BridgeGate::BridgeGate()
{
    InitializeCriticalSection(&m_lock);
}

BridgeGate::~BridgeGate()
{
    Clear();
    DeleteCriticalSection(&m_lock);
}

bool BridgeGate::NewLaunch(std::string *pToken, UINT *pnLaunch)
{
    // Made before the old token is touched, so a failure leaves the earlier launch usable.
    std::string token;
    if (!MakeAccessToken(&token))
        return false;
    Held held(&m_lock);
    Forget(&m_launch);
    m_launch = token;
    *pnLaunch = ++m_nLaunch;
    *pToken = token;
    Forget(&token);
    return true;
}

LaunchLoad BridgeGate::Load(const char *pCandidate, size_t cchCandidate, std::string *pSession, UINT *pnLaunch)
{
    Held held(&m_lock);
    // Spent tokens are looked up before the lock is tested, so a repeated load is still reported
    // as Replay once the gate is locked.
    for (const std::string &opened : m_opened) {
        if (AccessTokenMatches(opened, pCandidate, cchCandidate)) {
            m_bLocked = true;
            Forget(&m_session);
            return LaunchLoad::Replay;
        }
    }
    if (m_bLocked || !AccessTokenMatches(m_launch, pCandidate, cchCandidate))
        return LaunchLoad::Unknown;
    // Nothing is spent until the session secret exists: if making it fails, the launch token stays
    // live and can be loaded again.
    std::string session;
    if (!MakeAccessToken(&session))
        return LaunchLoad::Unknown;
    m_opened.push_back(m_launch);
    Forget(&m_launch);
    Forget(&m_session);
    m_session = session;
    *pSession = session;
    Forget(&session);
    *pnLaunch = m_nLaunch;
    return LaunchLoad::Opened;
}

bool BridgeGate::Admits(const std::string &candidate)
{
    Held held(&m_lock);
    return !m_bLocked && AccessTokenMatches(m_session, candidate.data(), candidate.size());
}

bool BridgeGate::IsLiveLaunch(const char *pCandidate, size_t cchCandidate)
{
    Held held(&m_lock);
    return !m_bLocked && AccessTokenMatches(m_launch, pCandidate, cchCandidate);
}

bool BridgeGate::IsLocked()
{
    Held held(&m_lock);
    return m_bLocked;
}

// Also lifts the lock, while m_nLaunch keeps its value, so the next launch does not start again at
// 1.
void BridgeGate::Clear()
{
    Held held(&m_lock);
    Forget(&m_launch);
    Forget(&m_session);
    for (std::string &opened : m_opened)
        Forget(&opened);
    m_opened.clear();
    m_bLocked = false;
}

} // namespace raveldialog
