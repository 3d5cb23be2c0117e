// A TLS client over a connected socket through the system's security
// package (Schannel). The server's certificate is checked by us against the
// system's certificate store and the host name the user gave: the package
// is told to leave that to us, so that the check is the same on every
// system version and its failure can be told apart from others.
// TLS 1.2 is the least it speaks; certificates signed with MD5, SHA-1 (or
// older digests) are refused anywhere below the trusted root.
#pragma once

#include <winsock2.h>
#include <windows.h>
#define SECURITY_WIN32
#include <security.h>
#include <schannel.h>
#include <wincrypt.h>

#include <string>
#include <vector>

#include "suite/base/failure.h"
#include "support/security_handles.h"

namespace ravelproxy {

enum class TlsFailure
{
    None,
    Handshake,   // no TLS session could be made
    Certificate, // the server's certificate is not trusted or not for this name
};

// The name and code of a security package or certificate status, and what
// it means, for the log: "SEC_E_ILLEGAL_MESSAGE 0x80090326: the server
// sent a malformed or unexpected message". One line, never a secret.
std::string SecurityStatusText(LONG status);

// The check of the certificate a server showed, pServer's store holding
// the rest of the chain it sent: the chain must end at a root this system
// trusts with nothing wrong on the way, carry no weak signature below that
// root, and be for hostName (a DNS name), or name the address *pAddress
// when the host is one. False with the reason, for the log.
bool CheckServerCertificate(PCCERT_CONTEXT pServer, const std::string &hostName, const std::vector<BYTE> *pAddress,
                            ravelbase::Failure *pWhy);

class TlsChannel
{
public:
    TlsChannel() = default;
    // Shuts the session down (close_notify) if that was not done: the
    // socket must still be open.
    ~TlsChannel();
    TlsChannel(const TlsChannel &) = delete;
    TlsChannel &operator=(const TlsChannel &) = delete;

    // The handshake on s (already connected, time-outs set), then the
    // certificate check for hostName: a DNS name, or an IPv4 or IPv6
    // address that the certificate must name as one. Which step failed is
    // returned; *pWhy gets the reason LastError gives, for the log, with the
    // security status or system code beside it.
    TlsFailure Start(SOCKET s, const std::string &hostName, ravelbase::Failure *pWhy);

    bool Send(const std::string &text);
    // Some decrypted bytes appended to *pOut; false when the connection
    // ended or failed (ClosedCleanly and LastError tell which).
    bool Receive(std::string *pOut);

    // Ends the session with TLS's close_notify; the socket stays open for
    // its owner to close. Does nothing the second time, nor on a session
    // whose handshake did not finish or that failed.
    void Shutdown();

    // The server ended the session with its close_notify.
    bool ClosedCleanly() const { return m_bClosedCleanly; }
    // Why the last step failed or the session ended, for the log.
    const std::string &LastError() const { return m_lastError; }
    // The last read failed because the socket's time-out ran out.
    bool TimedOut() const { return m_nReadError == WSAETIMEDOUT; }

private:
    enum class State
    {
        Starting,
        Open,       // the handshake and the checks passed
        PeerClosed, // the server's close_notify came
        ShutDown,   // ours went
        Failed,
    };

    bool Acquire(ravelbase::Failure *pWhy);
    bool Negotiate(ravelbase::Failure *pWhy);
    bool Renegotiate();
    bool PeerClosed();
    bool CheckProtocol(ravelbase::Failure *pWhy);
    bool CheckCertificate(const std::vector<BYTE> *pAddress, ravelbase::Failure *pWhy);
    bool ReadMore();
    std::string ReadFailure(const char *pszWhen) const;
    bool Fail(const std::string &why);

    SOCKET m_socket = INVALID_SOCKET;
    ravelgate::ScopedCredentials m_credentials;
    ravelgate::ScopedSecurityContext m_context; // after the credentials: it goes first
    State m_state = State::Starting;
    bool m_bClosedCleanly = false;
    int m_nReadError = 0; // of the last recv that failed; 0: the server closed
    SecPkgContext_StreamSizes m_sizes = {};
    std::string m_hostName;   // as the user gave it
    std::string m_targetName; // for the package; empty for an address
    std::vector<BYTE> m_serverCertificate;
    std::string m_lastError;
    std::string m_received; // encrypted bytes not yet decrypted
    std::string m_plain;    // decrypted bytes not yet handed out
};

} // namespace ravelproxy
