// A TLS client over a connected socket through the system's security
// package (Schannel). The server's certificate is checked by us against the
// system's certificate store and the host name the user gave: the package
// is told to leave that to us, so that the check is the same on every
// system version and its failure can be told apart from others.
#pragma once

#include <winsock2.h>
#include <windows.h>
#define SECURITY_WIN32
#include <security.h>
#include <schannel.h>

#include <string>
#include <vector>

namespace ravelproxy {

enum class TlsFailure
{
    None,
    Handshake,   // no TLS session could be made
    Certificate, // the server's certificate is not trusted or not for this name
};

class TlsChannel
{
public:
    TlsChannel() = default;
    ~TlsChannel();
    TlsChannel(const TlsChannel &) = delete;
    TlsChannel &operator=(const TlsChannel &) = delete;

    // The handshake on s (already connected, time-outs set), then the
    // certificate check for hostName. *pWhy says what failed, for the log.
    TlsFailure Start(SOCKET s, const std::string &hostName, std::string *pWhy);

    bool Send(const std::string &text);
    // Some decrypted bytes appended to *pOut; false when the connection
    // ended or failed.
    bool Receive(std::string *pOut);

private:
    bool Handshake(std::string *pWhy);
    bool CheckCertificate(const std::string &hostName, std::string *pWhy);
    bool ReadMore();

    SOCKET m_socket = INVALID_SOCKET;
    CredHandle m_credentials = {};
    CtxtHandle m_context = {};
    bool m_bCredentials = false;
    bool m_bContext = false;
    SecPkgContext_StreamSizes m_sizes = {};
    std::string m_hostName;
    std::string m_received; // encrypted bytes not yet decrypted
    std::string m_plain;    // decrypted bytes not yet handed out
};

} // namespace ravelproxy
