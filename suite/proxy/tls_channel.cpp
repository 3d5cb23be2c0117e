/*
 * Runs a Schannel client session over a socket that the caller has already connected. Start gets
 * the credentials, lets Handshake trade tokens with the server until the context is ready, reads
 * the record sizes that Send needs and then judges the certificate; data may flow only after it
 * has returned TlsFailure::None. Incoming bytes gather in m_received, which the handshake and
 * Receive share, so bytes that arrive early are kept for the next step. The socket stays the
 * caller's: nothing here closes it.
 */
#include "tls_channel.h"

#include <wincrypt.h>

#include <cstring>

namespace ravelproxy {

namespace {

// Tested before a read, not after it: with exactly 65536 bytes held one more read is allowed, so
// the buffer can reach 65536 + 8192. Receive allows four times this value.
const size_t kMaxHandshakeBytes = 64 * 1024;

// Widens byte by byte without decoding. The step through unsigned char keeps bytes from 0x80 up
// from being sign-extended: 0xE9 becomes 0x00E9, not 0xFFE9.
std::wstring Wide(const std::string &text)
{
    std::wstring wide;
    for (char c : text)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return wide;
}

std::string Hex(DWORD dw)
{
    char sz[16];
    wsprintfA(sz, "0x%08lX", dw);
    return sz;
}

// send may take only part of the bytes, so the rest is offered again until none is left. After
// false, part of the data may already be on its way.
bool SendAll(SOCKET s, const char *pData, size_t cb)
{
    while (cb > 0) {
        int n = send(s, pData, static_cast<int>(cb), 0);
        if (n <= 0)
            return false;
        pData += n;
        cb -= static_cast<size_t>(n);
    }
    return true;
}

// The package's output buffers, handed back to it whatever happens.
struct OutputToken
{
    // ISC_REQ_ALLOCATE_MEMORY makes the package allocate this buffer, hence the null start and
    // FreeContextBuffer rather than delete.
    SecBuffer buffer = {0, SECBUFFER_TOKEN, nullptr};
    ~OutputToken()
    {
        if (buffer.pvBuffer)
            FreeContextBuffer(buffer.pvBuffer);
    }
};

struct CertificateOwner
{
    PCCERT_CONTEXT p = nullptr;
    ~CertificateOwner()
    {
        if (p)
            CertFreeCertificateContext(p);
    }
};

struct ChainOwner
{
    PCCERT_CHAIN_CONTEXT p = nullptr;
    ~ChainOwner()
    {
        if (p)
            CertFreeCertificateChain(p);
    }
};

} // namespace

// The two flags tell which handles were really obtained, so a Start that failed halfway releases
// just those. The context goes before the credentials it was made from.
TlsChannel::~TlsChannel()
{
    if (m_bContext)
        DeleteSecurityContext(&m_context);
    if (m_bCredentials)
        FreeCredentialsHandle(&m_credentials);
}

// Call it once per object: a second call would overwrite the two handles without releasing the
// first pair.
TlsFailure TlsChannel::Start(SOCKET s, const std::string &hostName, std::string *pWhy)
{
    m_socket = s;
    SCHANNEL_CRED cred = {};
    cred.dwVersion = SCHANNEL_CRED_VERSION;
    // We check the certificate ourselves, below; no client certificate.
    cred.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    TimeStamp expiry;
    SECURITY_STATUS status = AcquireCredentialsHandleA(nullptr, const_cast<char *>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND,
                                                       nullptr, &cred, nullptr, nullptr, &m_credentials, &expiry);
    if (status != SEC_E_OK) {
        *pWhy = "no TLS credentials (" + Hex(static_cast<DWORD>(status)) + ")";
        return TlsFailure::Handshake;
    }
    m_bCredentials = true;
    m_hostName = hostName;
    if (!Handshake(pWhy))
        return TlsFailure::Handshake;
    if (QueryContextAttributesA(&m_context, SECPKG_ATTR_STREAM_SIZES, &m_sizes) != SEC_E_OK) {
        *pWhy = "no TLS stream sizes";
        return TlsFailure::Handshake;
    }
    // Comes last because the certificate is read from the finished context. On failure the context
    // still exists, but the caller must drop the channel without sending anything through it.
    if (!CheckCertificate(hostName, pWhy))
        return TlsFailure::Certificate;
    return TlsFailure::None;
}

// Each pass gives the package all the bytes held, sends what it answers and keeps what it did not
// use. The unused bytes are the tail of m_received: of 5000 bytes with 1200 reported as extra, the
// first 3800 are erased.
bool TlsChannel::Handshake(std::string *pWhy)
{
    const DWORD dwWanted = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                           ISC_REQ_EXTENDED_ERROR | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                           ISC_REQ_MANUAL_CRED_VALIDATION;
    DWORD dwGot = 0;
    TimeStamp expiry;
    bool bFirst = true;
    for (;;) {
        // Built anew on each pass, since ReadMore may have moved the string's memory and the
        // package overwrites the second entry to report unused bytes.
        SecBuffer inputs[2] = {{static_cast<unsigned long>(m_received.size()), SECBUFFER_TOKEN,
                                m_received.empty() ? nullptr : &m_received[0]},
                               {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc input = {SECBUFFER_VERSION, 2, inputs};
        OutputToken token;
        SecBufferDesc output = {SECBUFFER_VERSION, 1, &token.buffer};
        SECURITY_STATUS status = InitializeSecurityContextA(
            &m_credentials, bFirst ? nullptr : &m_context, const_cast<char *>(m_hostName.c_str()), dwWanted, 0, 0,
            bFirst ? nullptr : &input, 0, bFirst ? &m_context : nullptr, &output, &dwGot, &expiry);
        // Only a successful first call creates a context; without this test the destructor would
        // delete a handle that was never filled.
        if (bFirst && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED))
            m_bContext = true;
        bFirst = false;
        // Sent before the status is judged, because a failing call may also leave a token, the
        // alert that tells the server why.
        if (token.buffer.cbBuffer && token.buffer.pvBuffer &&
            !SendAll(m_socket, static_cast<const char *>(token.buffer.pvBuffer), token.buffer.cbBuffer)) {
            *pWhy = "the server stopped during the TLS handshake";
            return false;
        }
        // Two cases need more bytes: a message that is still cut short, whose bytes stay in
        // m_received, and the first pass, where our hello has gone out and nothing has come back.
        if (status == SEC_E_INCOMPLETE_MESSAGE || (status == SEC_I_CONTINUE_NEEDED && m_received.empty())) {
            if (m_received.size() > kMaxHandshakeBytes || !ReadMore()) {
                *pWhy = "the server stopped during the TLS handshake";
                return false;
            }
            continue;
        }
        if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
            *pWhy = "the TLS handshake failed (" + Hex(static_cast<DWORD>(status)) + ")";
            return false;
        }
        // What the package did not read belongs to the next step (or, at
        // the end, to the first record of the session).
        if (inputs[1].BufferType == SECBUFFER_EXTRA && inputs[1].cbBuffer > 0)
            m_received.erase(0, m_received.size() - inputs[1].cbBuffer);
        else
            m_received.clear();
        if (status == SEC_E_OK)
            return true;
    }
}

// Three questions in turn: can a chain be built, is the chain itself sound, and does the SSL
// policy accept it for hostName. The first failure ends the check with its reason in *pWhy.
bool TlsChannel::CheckCertificate(const std::string &hostName, std::string *pWhy)
{
    CertificateOwner server;
    if (QueryContextAttributesA(&m_context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &server.p) != SEC_E_OK || !server.p) {
        *pWhy = "the server showed no certificate";
        return false;
    }
    CERT_CHAIN_PARA chainPara = {};
    chainPara.cbSize = sizeof(chainPara);
    // Asks for a chain that is good for server authentication; a certificate issued for other uses
    // alone gets an error bit in the trust status.
    LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
    chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    ChainOwner chain;
    // The certificate's own store is passed along because it holds the intermediate certificates
    // the server sent.
    if (!CertGetCertificateChain(nullptr, server.p, nullptr, server.p->hCertStore, &chainPara, 0, nullptr, &chain.p)) {
        *pWhy = "the server's certificate chain could not be built (" + Hex(GetLastError()) + ")";
        return false;
    }
    // The chain's own verdict first: the policy check below does not, on
    // every system, refuse a chain that ends at no root at all.
    const DWORD dwChainErrors =
        chain.p->TrustStatus.dwErrorStatus & ~(CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION);
    // The two revocation bits are masked out, the others refuse. A status of 0x60 (untrusted root
    // 0x20, revocation unknown 0x40) leaves 0x20 and fails; 0x40 alone leaves 0 and passes.
    if (dwChainErrors != CERT_TRUST_NO_ERROR) {
        *pWhy = "the server's certificate chain is not trusted (status " + Hex(dwChainErrors) + ")";
        return false;
    }
    // Must outlive the policy call, which reads the name through the pointer kept in ssl.
    std::wstring wideName = Wide(hostName);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl = {};
    ssl.cbSize = sizeof(ssl);
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = &wideName[0];
    CERT_CHAIN_POLICY_PARA policyPara = {};
    policyPara.cbSize = sizeof(policyPara);
    policyPara.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS policyStatus = {};
    policyStatus.cbSize = sizeof(policyStatus);
    // The return value says only whether the check could run; its verdict is in
    // policyStatus.dwError, tested next.
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.p, &policyPara, &policyStatus)) {
        *pWhy = "the server's certificate could not be checked (" + Hex(GetLastError()) + ")";
        return false;
    }
    if (policyStatus.dwError != 0) {
        *pWhy = "the server's certificate is not trusted for " + hostName + " (" + Hex(policyStatus.dwError) + ")";
        return false;
    }
    return true;
}

// One recv, appended to what is held. An orderly close, an error and a time-out all give false.
bool TlsChannel::ReadMore()
{
    char chunk[8192];
    int n = recv(m_socket, chunk, sizeof(chunk), 0);
    if (n <= 0)
        return false;
    m_received.append(chunk, static_cast<size_t>(n));
    return true;
}

// Cuts the text into records of at most cbMaximumMessage bytes: with a maximum of 16384, 40000
// bytes go as 16384, 16384 and 7232. Empty text sends nothing and succeeds.
bool TlsChannel::Send(const std::string &text)
{
    size_t nDone = 0;
    while (nDone < text.size()) {
        const size_t cbPart = std::min<size_t>(text.size() - nDone, m_sizes.cbMaximumMessage);
        std::vector<char> record(m_sizes.cbHeader + cbPart + m_sizes.cbTrailer);
        std::memcpy(&record[m_sizes.cbHeader], text.data() + nDone, cbPart);
        SecBuffer buffers[4] = {{m_sizes.cbHeader, SECBUFFER_STREAM_HEADER, &record[0]},
                                {static_cast<unsigned long>(cbPart), SECBUFFER_DATA, &record[m_sizes.cbHeader]},
                                {m_sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, &record[m_sizes.cbHeader + cbPart]},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc message = {SECBUFFER_VERSION, 4, buffers};
        if (EncryptMessage(&m_context, 0, &message, 0) != SEC_E_OK)
            return false;
        // Header, data and trailer lie side by side, so one send covers them. The sizes are those
        // the package wrote back, as the trailer may come out shorter than its space.
        if (!SendAll(m_socket, &record[0], buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer))
            return false;
        nDone += cbPart;
    }
    return true;
}

bool TlsChannel::Receive(std::string *pOut)
{
    for (;;) {
        if (!m_plain.empty()) {
            pOut->append(m_plain);
            m_plain.clear();
            return true;
        }
        // Bytes left from the handshake or an earlier record are decrypted first; reading at once
        // could wait for a server that has nothing more to say. It also ensures that
        // &m_received[0] below points at a real byte.
        if (m_received.empty() && !ReadMore())
            return false;
        SecBuffer buffers[4] = {{static_cast<unsigned long>(m_received.size()), SECBUFFER_DATA, &m_received[0]},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc message = {SECBUFFER_VERSION, 4, buffers};
        SECURITY_STATUS status = DecryptMessage(&m_context, &message, 0, nullptr);
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            if (m_received.size() > 4 * kMaxHandshakeBytes || !ReadMore())
                return false;
            continue;
        }
        if (status != SEC_E_OK)
            return false; // also the server's close_notify: the session is over
        std::string extra;
        for (const SecBuffer &b : buffers) {
            if (b.BufferType == SECBUFFER_DATA && b.cbBuffer)
                m_plain.append(static_cast<const char *>(b.pvBuffer), b.cbBuffer);
            else if (b.BufferType == SECBUFFER_EXTRA && b.cbBuffer)
                extra.assign(m_received.data() + m_received.size() - b.cbBuffer, b.cbBuffer);
        }
        // Decryption works in place, so the plain bytes point into m_received and had to be copied
        // before this swap. A record without data leaves m_plain empty and the loop goes on to the
        // next one.
        m_received.swap(extra);
    }
}

} // namespace ravelproxy
