/*
 * Runs the client side of a TLS session over a connected socket, using the system's Schannel
 * package. Start gets credentials, shakes hands, checks the protocol version and then the server's
 * certificate, and only when all of that succeeds does the state become Open, which Send needs and
 * Receive needs for reading further records. Bytes from the socket gather in m_received, which the
 * handshake and the record reader share, so what one leaves over the other takes up; decrypted
 * text waits in m_plain. A failure in an open session goes through TlsChannel::Fail, which ends
 * the session and keeps the reason. Shutdown tells the server that the session is over, and the
 * destructor calls it.
 */
#include "suite/proxy/tls_channel.h"

#include <ws2tcpip.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace ravelproxy {

namespace {

using ravelgate::ClosedBy;
using ravelgate::ClosedWhen;
using ravelgate::SecurityContextTraits;
using ravelgate::UniqueResource;

// Bounds the bytes held while one handshake step is still incomplete, not the handshake as a
// whole. Receive allows four times as much, 262144 bytes, for a record.
const size_t kMaxHandshakeBytes = 64 * 1024;

// TLS 1.2, and 1.3 where the package has it. Measured on Wine 8 (its
// package runs on GnuTLS 3.7.9): both bits are taken, the credentials then
// report TLS 1.2 alone (SECPKG_ATTR_SUPPORTED_PROTOCOLS 0x800) and the
// sessions made are TLS 1.2; the 1.3 bit on its own is refused with
// SEC_E_NO_AUTHENTICATING_AUTHORITY; with no bits at all it offers SSL 3.0
// to TLS 1.2 (0xAA0) and made TLS 1.0 and 1.1 sessions. Systems whose
// SCHANNEL_CRED takes no 1.3 bit refuse the credentials: then 1.2 alone.
const DWORD kProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
const DWORD kFallbackProtocols = SP_PROT_TLS1_2_CLIENT;
// Refused after the handshake too, for a package that ignores the bits.
const DWORD kBelowTls12 = SP_PROT_PCT1 | SP_PROT_SSL2 | SP_PROT_SSL3 | SP_PROT_TLS1_0 | SP_PROT_TLS1_1;

// SECURITY_FLAG_IGNORE_CERT_CN_INVALID (wininet): the SSL policy without
// its name check, which matches DNS names only on some systems.
const DWORD kPolicyIgnoresName = 0x00001000;

// Negotiate and Shutdown pass the same flags. ISC_REQ_ALLOCATE_MEMORY makes the package allocate
// its output tokens, so each one has to be released with FreeContextBuffer. With
// ISC_REQ_MANUAL_CRED_VALIDATION the package leaves the server's certificate unjudged, which makes
// CheckCertificate a necessary step of Start.
const DWORD kRequests = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                        ISC_REQ_EXTENDED_ERROR | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                        ISC_REQ_MANUAL_CRED_VALIDATION;

// Printable cuts a reason to this many characters.
const size_t kMaxReason = 400;

// A TLS record's content type for an alert (RFC 5246, 6.2.1).
const unsigned char kAlertRecord = 21;

// What the package allocates for its output tokens.
using ScopedContextBuffer = UniqueResource<ClosedBy<void *, &FreeContextBuffer, ClosedWhen::Zero>>;
using ScopedCertificate = UniqueResource<ClosedBy<PCCERT_CONTEXT, &CertFreeCertificateContext>>;

using ScopedChain = UniqueResource<ClosedBy<PCCERT_CHAIN_CONTEXT, &CertFreeCertificateChain>>;
using ScopedChainEngine = UniqueResource<ClosedBy<HCERTCHAINENGINE, &CertFreeCertificateChainEngine>>;

// The engine's configuration as every 32-bit Windows since 2000 knows it:
// the members up to CycleDetectionModulus.
constexpr DWORD kChainEngineConfigSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, CycleDetectionModulus) + sizeof(DWORD);

// One status code with its symbolic name and its meaning in words, as SecurityStatusText puts them
// together.
struct StatusName
{
    LONG status;
    const char *pszName;
    const char *pszMeaning;
};

// #code turns the constant's name into text, so name and value in the table cannot drift apart.
// The cast brings the package's and the certificate functions' codes to the one type that
// SecurityStatusText compares.
#define RAVEL_STATUS(code, meaning)                                                                                    \
    {                                                                                                                  \
        static_cast<LONG>(code), #code, meaning                                                                        \
    }
// Searched from the top, and the first equal code wins. It holds SEC_ codes from the package as
// well as CERT_E_ and TRUST_E_ codes from the certificate policy, because both kinds are reported
// through SecurityStatusText.
const StatusName kStatusNames[] = {
    RAVEL_STATUS(SEC_E_ILLEGAL_MESSAGE, "the server sent a malformed or unexpected message"),
    RAVEL_STATUS(SEC_E_UNSUPPORTED_FUNCTION, "no protocol version or cipher in common"),
    RAVEL_STATUS(SEC_E_ALGORITHM_MISMATCH, "no cipher or protocol version in common"),
    RAVEL_STATUS(SEC_E_NO_AUTHENTICATING_AUTHORITY,
                 "the security package offers none of the protocol versions asked for"),
    RAVEL_STATUS(SEC_E_INTERNAL_ERROR,
                 "the security package failed (some systems say so for no protocol version in common)"),
    RAVEL_STATUS(SEC_E_INVALID_TOKEN, "what the server sent is not TLS, or is damaged"),
    RAVEL_STATUS(SEC_E_MESSAGE_ALTERED, "a record failed its integrity check"),
    RAVEL_STATUS(SEC_E_DECRYPT_FAILURE, "a record could not be decrypted"),
    RAVEL_STATUS(SEC_E_ENCRYPT_FAILURE, "a record could not be encrypted"),
    RAVEL_STATUS(SEC_E_INCOMPLETE_MESSAGE, "the server's record is incomplete"),
    RAVEL_STATUS(SEC_E_NO_CREDENTIALS, "the security package has no credentials to use"),
    RAVEL_STATUS(SEC_E_UNKNOWN_CREDENTIALS, "the security package does not know these credentials"),
    RAVEL_STATUS(SEC_E_WRONG_PRINCIPAL, "the certificate is for another name"),
    RAVEL_STATUS(SEC_E_CERT_EXPIRED, "the certificate has expired"),
    RAVEL_STATUS(SEC_E_CERT_UNKNOWN, "the certificate could not be processed"),
    RAVEL_STATUS(SEC_E_CERT_WRONG_USAGE, "the certificate is not for a server"),
    RAVEL_STATUS(SEC_E_UNTRUSTED_ROOT, "the certificate chain ends at a root this system does not trust"),
    RAVEL_STATUS(SEC_E_TARGET_UNKNOWN, "the security package does not know the server's name"),
    RAVEL_STATUS(SEC_E_CONTEXT_EXPIRED, "the TLS session has ended"),
    RAVEL_STATUS(SEC_E_INVALID_HANDLE, "the TLS session's handle is not valid"),
    RAVEL_STATUS(SEC_E_INSUFFICIENT_MEMORY, "not enough memory"),
    RAVEL_STATUS(SEC_E_BUFFER_TOO_SMALL, "a buffer was too small"),
    RAVEL_STATUS(SEC_I_CONTEXT_EXPIRED, "the server ended the TLS session (close_notify)"),
    RAVEL_STATUS(SEC_I_RENEGOTIATE, "the server asked for a new handshake"),
    RAVEL_STATUS(SEC_I_INCOMPLETE_CREDENTIALS, "the server asks for a client certificate, and none is sent"),
    RAVEL_STATUS(CERT_E_EXPIRED, "the certificate has expired or is not valid yet"),
    RAVEL_STATUS(CERT_E_UNTRUSTEDROOT, "the certificate chain ends at a root this system does not trust"),
    RAVEL_STATUS(CERT_E_CHAINING, "the certificate chain leads to no root"),
    RAVEL_STATUS(CERT_E_CN_NO_MATCH, "the certificate is for another name"),
    RAVEL_STATUS(CERT_E_WRONG_USAGE, "the certificate is not for a server"),
    RAVEL_STATUS(CERT_E_REVOKED, "the certificate has been revoked"),
    RAVEL_STATUS(TRUST_E_CERT_SIGNATURE, "a signature in the certificate chain is not valid"),
};
#undef RAVEL_STATUS

// One error bit of a chain's trust status and the words for it.
struct TrustProblem
{
    DWORD dwBit;
    const char *pszMeaning;
};

// TrustText reports the bits in this order. A bit without a row still shows in the hexadecimal
// status in front of the words.
const TrustProblem kTrustProblems[] = {
    {CERT_TRUST_IS_NOT_TIME_VALID, "a certificate has expired or is not valid yet"},
    {CERT_TRUST_IS_REVOKED, "a certificate has been revoked"},
    {CERT_TRUST_IS_NOT_SIGNATURE_VALID, "a signature is not valid"},
    {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, "it is not for server authentication"},
    {CERT_TRUST_IS_UNTRUSTED_ROOT, "it ends at a root this system does not trust"},
    {CERT_TRUST_IS_CYCLIC, "it goes round in a circle"},
    {CERT_TRUST_INVALID_BASIC_CONSTRAINTS, "an issuer is not a CA"},
    {CERT_TRUST_IS_PARTIAL_CHAIN, "it leads to no root"},
};

// Signature algorithms whose digest lets a forger make a second certificate
// that the same signature covers.
struct WeakSignature
{
    // The algorithm's identifier in dotted form, compared exactly with the one in the certificate.
    const char *pszOid;
    const char *pszDigest;
};

// An algorithm appears once for each identifier it is known by, since certificates may carry
// either. FindWeakSignature passes over identifiers that are not in this table, so refusing a
// further digest means adding all of its identifiers here.
const WeakSignature kWeakSignatures[] = {
    {szOID_RSA_MD2RSA, "MD2"},
    {szOID_OIWDIR_md2RSA, "MD2"},
    {szOID_RSA_MD4RSA, "MD4"},
    {szOID_OIWSEC_md4RSA, "MD4"},
    {szOID_OIWSEC_md4RSA2, "MD4"},
    {szOID_RSA_MD5RSA, "MD5"},
    {szOID_OIWSEC_md5RSA, "MD5"},
    {szOID_OIWSEC_md5RSASign, "MD5"},
    {szOID_RSA_SHA1RSA, "SHA-1"},
    {szOID_OIWSEC_sha1RSASign, "SHA-1"},
    {szOID_X957_SHA1DSA, "SHA-1"},
    {szOID_OIWSEC_dsaSHA1, "SHA-1"},
    {szOID_ECDSA_SHA1, "SHA-1"},
    // The first SHA, withdrawn for SHA-1.
    {szOID_OIWSEC_shaRSA, "SHA-0"},
    {szOID_OIWSEC_shaDSA, "SHA-0"},
};

// Eight digits, padded with zeros: 0x800 gives "0x00000800". That is ten characters and the end
// mark, within the 16 of the buffer.
std::string Hex(DWORD dw)
{
    char sz[16];
    std::snprintf(sz, sizeof(sz), "0x%08lX", static_cast<unsigned long>(dw));
    return sz;
}

// Widens byte by byte without a code page. The step through unsigned char keeps bytes from 0x80 up
// from being sign-extended: 0xE9 becomes 0x00E9, not 0xFFE9.
std::wstring Wide(const std::string &text)
{
    std::wstring wide;
    for (char c : text)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return wide;
}

// One line of plain ASCII for the log, which quotes it: what the server or
// the user wrote (a certificate's name, a host) can hold anything.
std::string Printable(const std::string &text)
{
    std::string out;
    for (char c : text.substr(0, kMaxReason)) {
        const unsigned char u = static_cast<unsigned char>(c);
        out += u < 0x20 || u >= 0x7F || c == '"' ? '?' : c;
    }
    return out;
}

// Lists every known problem, not just the first. An expired certificate (0x1) under an untrusted
// root (0x20) gives "status 0x00000021: a certificate has expired or is not valid yet; it ends at
// a root this system does not trust".
std::string TrustText(DWORD dwErrors)
{
    std::string text = "status " + Hex(dwErrors);
    // A colon before the first problem, semicolons before the later ones. With no known bit set
    // neither is written, and the text ends after the number.
    const char *pszSeparator = ": ";
    for (const TrustProblem &problem : kTrustProblems)
        if (dwErrors & problem.dwBit) {
            text += pszSeparator;
            text += problem.pszMeaning;
            pszSeparator = "; ";
        }
    return text;
}

// Tests the bits from the oldest version up, so a value with several bits set is named by the
// oldest of them. Zero or an unlisted bit gives the bare number.
std::string ProtocolName(DWORD dwProtocol)
{
    if (dwProtocol & SP_PROT_SSL2)
        return "SSL 2.0";
    if (dwProtocol & SP_PROT_SSL3)
        return "SSL 3.0";
    if (dwProtocol & SP_PROT_TLS1_0)
        return "TLS 1.0";
    if (dwProtocol & SP_PROT_TLS1_1)
        return "TLS 1.1";
    if (dwProtocol & SP_PROT_TLS1_2)
        return "TLS 1.2";
    if (dwProtocol & SP_PROT_TLS1_3)
        return "TLS 1.3";
    return "protocol " + Hex(dwProtocol);
}

// A name longer than the buffer is cut to fit. The text is the certificate's own and may hold any
// character; within a TlsChannel it passes through Printable before it is kept as the last error.
std::string CertificateName(PCCERT_CONTEXT pCertificate)
{
    char szName[128] = "";
    CertGetNameStringA(pCertificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, szName, sizeof(szName));
    return std::string("'") + szName + "'";
}

// The first signature in the chain made with a weak digest, above the
// root's signature on itself: that one proves nothing, the root is
// trusted as it is.
bool FindWeakSignature(PCCERT_CHAIN_CONTEXT pChain, ravelbase::Failure *pWhy)
{
    // A chain context without a chain has no signature to judge. Otherwise only the first simple
    // chain is looked at.
    if (pChain->cChain == 0)
        return false;
    const CERT_SIMPLE_CHAIN *pSimple = pChain->rgpChain[0];
    for (DWORD i = 0; i < pSimple->cElement; ++i) {
        const CERT_CHAIN_ELEMENT *pElement = pSimple->rgpElement[i];
        // Elements run from the server's certificate at 0 up to the root. In a chain of server,
        // intermediate and self-signed root, elements 0 and 1 are judged and 2 ends the loop. A
        // last element that is not self-signed is judged like the others, as its signature was
        // made by another key.
        const bool bLast = i + 1 == pSimple->cElement;
        if (bLast && (pElement->TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED))
            break;
        const char *pszOid = pElement->pCertContext->pCertInfo->SignatureAlgorithm.pszObjId;
        if (!pszOid)
            continue;
        for (const WeakSignature &weak : kWeakSignatures) {
            if (std::strcmp(pszOid, weak.pszOid) != 0)
                continue;
            // Position 0 is tested first, so a chain of one element is described as the server's
            // own certificate.
            const char *pszWhich = i == 0  ? "the server's own certificate "
                                   : bLast ? "the trusted certificate "
                                           : "the intermediate certificate ";
            ravelbase::Fail(pWhy, pszWhich + CertificateName(pElement->pCertContext) + " is signed with " +
                                      weak.pszDigest + " (" + pszOid +
                                      "); signatures with SHA-1, MD5 or older digests are refused");
            return true;
        }
    }
    return false;
}

// The address's bytes (4 or 16) when name is an IPv4 or IPv6 address,
// read as the connection reads it.
bool ParseAddress(const std::string &name, std::vector<BYTE> *pBytes)
{
    // AI_NUMERICHOST makes getaddrinfo accept only written-out addresses, so a host name fails
    // here without a DNS query. The caller takes that false as "this is a name".
    addrinfo hints = {};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *pResults = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &pResults) != 0 || !pResults)
        return false;
    const BYTE *pb = nullptr;
    size_t cb = 0;
    if (pResults->ai_family == AF_INET && pResults->ai_addrlen >= sizeof(sockaddr_in)) {
        pb = reinterpret_cast<const BYTE *>(&reinterpret_cast<const sockaddr_in *>(pResults->ai_addr)->sin_addr);
        cb = 4;
    } else if (pResults->ai_family == AF_INET6 && pResults->ai_addrlen >= sizeof(sockaddr_in6)) {
        pb = reinterpret_cast<const BYTE *>(&reinterpret_cast<const sockaddr_in6 *>(pResults->ai_addr)->sin6_addr);
        cb = 16;
    }
    if (pb)
        pBytes->assign(pb, pb + cb);
    freeaddrinfo(pResults);
    return pb != nullptr;
}

// Whether the certificate's subjectAltName has this address among its
// iPAddress entries (the only place a certificate names an address).
bool NamesAddress(PCCERT_CONTEXT pCertificate, const std::vector<BYTE> &address)
{
    const CERT_INFO *pInfo = pCertificate->pCertInfo;
    PCERT_EXTENSION pExtension = CertFindExtension(szOID_SUBJECT_ALT_NAME2, pInfo->cExtension, pInfo->rgExtension);
    if (!pExtension)
        return false;
    // CRYPT_DECODE_ALLOC_FLAG lets the decoder allocate the result with LocalAlloc, and this owner
    // releases it on every return. The decoded names point into that block, so it has to live
    // until the loop is done.
    ravelgate::ScopedLocalMemory decoded;
    DWORD cb = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, pExtension->Value.pbData, pExtension->Value.cbData,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, decoded.Receive(), &cb))
        return false;
    const CERT_ALT_NAME_INFO *pNames = static_cast<const CERT_ALT_NAME_INFO *>(decoded.Get());
    for (DWORD i = 0; i < pNames->cAltEntry; ++i) {
        // The lengths are compared before the bytes, so memcmp never reads past a shorter entry,
        // and an IPv4 address of 4 bytes cannot match an IPv6 entry of 16.
        const CERT_ALT_NAME_ENTRY &entry = pNames->rgAltEntry[i];
        if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == address.size() &&
            std::memcmp(entry.IPAddress.pbData, address.data(), address.size()) == 0)
            return true;
    }
    return false;
}

// send may take only part of the data, so the loop goes on from where it stopped. An error of any
// kind ends it, "would block" included, so the socket has to be a blocking one. On false some of
// the data may already be on its way, and callers read WSAGetLastError for the reason.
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

// Asks the package for client credentials limited to these protocol bits. *phCredentials holds a
// handle only when SEC_E_OK is returned, and releasing it is then up to the caller.
SECURITY_STATUS AcquireFor(DWORD dwProtocols, CredHandle *phCredentials)
{
    SCHANNEL_CRED cred = {};
    cred.dwVersion = SCHANNEL_CRED_VERSION;
    cred.grbitEnabledProtocols = dwProtocols;
    // We check the certificate ourselves, below; no client certificate.
    cred.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    TimeStamp expiry;
    return AcquireCredentialsHandleA(nullptr, const_cast<char *>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND, nullptr, &cred,
                                     nullptr, nullptr, phCredentials, &expiry);
}

} // namespace

// Gives name, number and meaning, such as "SEC_E_CERT_EXPIRED 0x80090328: the certificate has
// expired". A code that is not in the table, such as an ordinary system error, still comes out
// with its number.
std::string SecurityStatusText(LONG status)
{
    for (const StatusName &name : kStatusNames)
        if (name.status == status)
            return std::string(name.pszName) + " " + Hex(static_cast<DWORD>(status)) + ": " + name.pszMeaning;
    return Hex(static_cast<DWORD>(status)) + ": a status this proxy has no name for";
}

// Shutdown may still send on the socket, so the socket has to outlive a channel that is open.
TlsChannel::~TlsChannel()
{
    Shutdown();
}

// Returns false every time, so that callers can write "return Fail(...)". Once the state is
// Failed, Send refuses with this reason and Shutdown sends nothing.
bool TlsChannel::Fail(const std::string &why)
{
    m_state = State::Failed;
    m_lastError = Printable(why);
    return false;
}

// The steps stop at the first that fails, and the result tells the caller which kind it was:
// credentials, handshake and version count as Handshake, a missing or refused certificate as
// Certificate. Until the state is Open, Send refuses, so nothing of the caller's goes to a server
// that has not been checked.
TlsFailure TlsChannel::Start(SOCKET s, const std::string &hostName, ravelbase::Failure *pWhy)
{
    m_socket = s;
    m_hostName = hostName;
    std::vector<BYTE> address;
    const bool bAddress = ParseAddress(hostName, &address);
    // An address is not a name the server is asked for (RFC 6066, 3).
    m_targetName = bAddress ? std::string() : hostName;
    ravelbase::Failure why;
    TlsFailure failure = TlsFailure::None;
    if (!Acquire(&why) || !Negotiate(&why) || !CheckProtocol(&why))
        failure = TlsFailure::Handshake;
    else if (!CheckCertificate(bAddress ? &address : nullptr, &why))
        failure = TlsFailure::Certificate;
    if (failure != TlsFailure::None) {
        // Comes before the line that fills *pWhy, because the caller gets the printable text that
        // Fail has just stored.
        Fail(why.text);
        ravelbase::Fail(pWhy, m_lastError, why.nCode);
        return failure;
    }
    m_state = State::Open;
    return TlsFailure::None;
}

bool TlsChannel::Acquire(ravelbase::Failure *pWhy)
{
    CredHandle credentials;
    // Any refusal of the first set of protocols leads to the second try, and if that fails too, it
    // is the second status that is reported.
    SECURITY_STATUS status = AcquireFor(kProtocols, &credentials);
    if (status != SEC_E_OK)
        status = AcquireFor(kFallbackProtocols, &credentials);
    if (status != SEC_E_OK)
        return ravelbase::Fail(pWhy, "no TLS credentials for TLS 1.2 or later: " + SecurityStatusText(status),
                               static_cast<unsigned long>(status));
    // From here m_credentials owns the handle; Negotiate and Shutdown only borrow it.
    m_credentials.Attach(credentials);
    return true;
}

// Each turn hands the package what has arrived, sends the token it gives back and then reads more,
// goes round again or finishes. Start calls this without a context, and the first turn creates
// one. Renegotiate calls it with the session's context in place, so that the same loop carries on
// with the handshake bytes already in m_received.
bool TlsChannel::Negotiate(ravelbase::Failure *pWhy)
{
    for (;;) {
        const bool bFirst = !m_context;
        // Built anew for each turn, since the package writes its results into these buffers: the
        // second, empty one comes back as SECBUFFER_EXTRA when bytes at the end of the first were
        // not used.
        SecBuffer inputs[2] = {{static_cast<unsigned long>(m_received.size()), SECBUFFER_TOKEN,
                                m_received.empty() ? nullptr : &m_received[0]},
                               {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc input = {SECBUFFER_VERSION, 2, inputs};
        SecBuffer token = {0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc output = {SECBUFFER_VERSION, 1, &token};
        CredHandle credentials = m_credentials.Get();
        CtxtHandle context = m_context.Get();
        CtxtHandle created = SecurityContextTraits::Empty();
        DWORD dwGot = 0;
        TimeStamp expiry;
        SECURITY_STATUS status = InitializeSecurityContextA(
            &credentials, bFirst ? nullptr : &context,
            m_targetName.empty() ? nullptr : const_cast<char *>(m_targetName.c_str()), kRequests, 0, 0,
            bFirst ? nullptr : &input, 0, bFirst ? &created : nullptr, &output, &dwGot, &expiry);
        // Owns the package's token for this turn, so it is released on the error returns and on
        // continue alike.
        ScopedContextBuffer sent(token.pvBuffer);
        if (bFirst && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED))
            m_context.Attach(created);
        // Also an alert for the server when the handshake failed.
        if (token.cbBuffer && token.pvBuffer &&
            !SendAll(m_socket, static_cast<const char *>(token.pvBuffer), token.cbBuffer))
            return ravelbase::Fail(
                pWhy, "the server stopped during the TLS handshake (error " + std::to_string(WSAGetLastError()) + ")",
                static_cast<unsigned long>(WSAGetLastError()));
        // The package needs more bytes, or this was the opening call, which had none to work on.
        // Our token has gone out above by now; reading before that would wait for a server that is
        // itself waiting for us. Bytes of an incomplete message stay in m_received and are offered
        // again with the new ones behind them.
        if (status == SEC_E_INCOMPLETE_MESSAGE || (status == SEC_I_CONTINUE_NEEDED && m_received.empty())) {
            // Tested before the read, so the buffer can pass the limit by one chunk: at exactly
            // 65536 bytes up to 8192 more are still taken.
            if (m_received.size() > kMaxHandshakeBytes)
                return ravelbase::Fail(pWhy, "the server's TLS handshake is too long");
            if (!ReadMore())
                return ravelbase::Fail(pWhy, ReadFailure("during the TLS handshake"));
            continue;
        }
        if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED)
            return ravelbase::Fail(
                pWhy, "the TLS handshake failed (TLS 1.2 or later is required): " + SecurityStatusText(status),
                static_cast<unsigned long>(status));
        // What the package did not read belongs to the next step (or, at
        // the end, to the first record of the session).
        if (inputs[1].BufferType == SECBUFFER_EXTRA && inputs[1].cbBuffer > 0)
            m_received.erase(0, m_received.size() - inputs[1].cbBuffer);
        else
            m_received.clear();
        // Of 100 bytes with 30 reported as extra, the first 70 are gone by now. If the handshake
        // is not finished, the next turn starts with those 30 before anything is read from the
        // socket.
        if (status != SEC_E_OK)
            continue;
        CtxtHandle made = m_context.Get();
        // Send lays out its records by these sizes. They depend on the cipher agreed on, so they
        // are read again after each completed handshake.
        status = QueryContextAttributesA(&made, SECPKG_ATTR_STREAM_SIZES, &m_sizes);
        if (status != SEC_E_OK)
            return ravelbase::Fail(pWhy, "no TLS stream sizes: " + SecurityStatusText(status),
                                   static_cast<unsigned long>(status));
        return true;
    }
}

// Reads the version actually agreed on. A version of zero is refused as well, so a package that
// does not report one does not pass.
bool TlsChannel::CheckProtocol(ravelbase::Failure *pWhy)
{
    SecPkgContext_ConnectionInfo info = {};
    CtxtHandle context = m_context.Get();
    SECURITY_STATUS status = QueryContextAttributesA(&context, SECPKG_ATTR_CONNECTION_INFO, &info);
    if (status != SEC_E_OK)
        return ravelbase::Fail(pWhy, "the TLS version could not be read: " + SecurityStatusText(status),
                               static_cast<unsigned long>(status));
    if (info.dwProtocol == 0 || (info.dwProtocol & kBelowTls12))
        return ravelbase::Fail(pWhy,
                               "the server speaks " + ProtocolName(info.dwProtocol) + "; TLS 1.2 or later is required");
    return true;
}

bool TlsChannel::CheckCertificate(const std::vector<BYTE> *pAddress, ravelbase::Failure *pWhy)
{
    // The query hands over a certificate context of our own, which this releases on every return.
    ScopedCertificate server;
    CtxtHandle context = m_context.Get();
    if (QueryContextAttributesA(&context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, server.Receive()) != SEC_E_OK || !server)
        return ravelbase::Fail(pWhy, "the server showed no certificate");
    const CERT_CONTEXT &shown = *server.Get();
    // Keeps the certificate in its encoded form; Renegotiate later compares against these bytes.
    m_serverCertificate.assign(shown.pbCertEncoded, shown.pbCertEncoded + shown.cbCertEncoded);
    return CheckServerCertificate(server.Get(), m_hostName, pAddress, pWhy);
}

// Checks in turn the chain's own verdict, the signatures in it, the address if there is one, and
// last the system's SSL policy. All of them must agree, and the first refusal fills *pWhy.
// pAddress must be set when hostName is an address and null when it is a name, since it decides
// which of the two name checks applies.
bool CheckServerCertificate(PCCERT_CONTEXT pServer, const std::string &hostName, const std::vector<BYTE> *pAddress,
                            ravelbase::Failure *pWhy)
{
    CERT_CHAIN_PARA chainPara = {};
    chainPara.cbSize = sizeof(chainPara);
    // Asks for a chain that is good for authenticating a server. One that is not gets
    // CERT_TRUST_IS_NOT_VALID_FOR_USAGE and is refused below by its status.
    LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
    chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    // An engine of its own for each server: the system's default one keeps
    // the Root store as it was when first used, so an authority the user
    // trusted since would count only after a restart.
    CERT_CHAIN_ENGINE_CONFIG engineConfig = {};
    engineConfig.cbSize = kChainEngineConfigSize;
    // Declared before the chain, so that the chain, destroyed first, is released while its engine
    // still exists.
    ScopedChainEngine engine;
    if (!CertCreateCertificateChainEngine(&engineConfig, engine.Receive()))
        return ravelbase::FailWithLastError(pWhy, "the system's certificate checks could not be started: " +
                                                      SecurityStatusText(static_cast<LONG>(GetLastError())));
    ScopedChain chain;
    // The store that comes with the server's certificate holds the other certificates the server
    // sent, and the intermediates are looked for there too. The null time means the chain is
    // judged as of now.
    if (!CertGetCertificateChain(engine.Get(), pServer, nullptr, pServer->hCertStore, &chainPara, 0, nullptr,
                                 chain.Receive()))
        return ravelbase::FailWithLastError(pWhy, "the server's certificate chain could not be built: " +
                                                      SecurityStatusText(static_cast<LONG>(GetLastError())));
    // The chain's own verdict first: the policy check below does not, on
    // every system, refuse a chain that ends at no root at all.
    const DWORD dwChainErrors = chain.Get()->TrustStatus.dwErrorStatus &
                                ~(CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION);
    // Any error bit left after the two masked ones refuses the certificate. The masked bits only
    // say that the revocation state is not known; CERT_TRUST_IS_REVOKED still counts.
    if (dwChainErrors != CERT_TRUST_NO_ERROR)
        return ravelbase::Fail(pWhy,
                               "the server's certificate chain is not trusted (" + TrustText(dwChainErrors) + ")");
    // Measured on Wine 8: its chains with MD5- and SHA-1-signed certificates
    // carry no error; the signatures are judged here.
    if (FindWeakSignature(chain.Get(), pWhy))
        return false;
    if (pAddress && !NamesAddress(pServer, *pAddress))
        return ravelbase::Fail(pWhy, "the server's certificate does not name the address " + hostName +
                                         " (only its subjectAltName IP address entries can)");
    // For an address the name is checked above, and the policy's own name
    // check is left out: on some systems it matches the address against the
    // DNS names (measured on Wine 8: a certificate naming DNS:127.0.0.1 was
    // taken for the upstream 127.0.0.1).
    std::wstring wideName = Wide(hostName);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl = {};
    ssl.cbSize = sizeof(ssl);
    ssl.dwAuthType = AUTHTYPE_SERVER;
    // The policy reads the name through this pointer, so wideName has to live until the call below
    // has returned.
    ssl.pwszServerName = pAddress ? nullptr : &wideName[0];
    ssl.fdwChecks = pAddress ? kPolicyIgnoresName : 0;
    CERT_CHAIN_POLICY_PARA policyPara = {};
    policyPara.cbSize = sizeof(policyPara);
    policyPara.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS policyStatus = {};
    policyStatus.cbSize = sizeof(policyStatus);
    // The return value only says whether the check could be carried out. The verdict is in
    // policyStatus.dwError, so both have to be tested.
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.Get(), &policyPara, &policyStatus))
        return ravelbase::FailWithLastError(pWhy, "the server's certificate could not be checked: " +
                                                      SecurityStatusText(static_cast<LONG>(GetLastError())));
    if (policyStatus.dwError != 0)
        return ravelbase::Fail(pWhy,
                               "the server's certificate is not trusted for " + hostName + ": " +
                                   SecurityStatusText(static_cast<LONG>(policyStatus.dwError)),
                               policyStatus.dwError);
    return true;
}

// Adds what one recv gives, at most 8192 bytes, to the end of m_received and waits if nothing has
// come yet. On false the buffer is unchanged, and m_nReadError is 0 when the server closed the
// connection, else the socket's error.
bool TlsChannel::ReadMore()
{
    char chunk[8192];
    int n = recv(m_socket, chunk, sizeof(chunk), 0);
    if (n <= 0) {
        m_nReadError = n == 0 ? 0 : WSAGetLastError();
        return false;
    }
    m_received.append(chunk, static_cast<size_t>(n));
    return true;
}

// Describes the ReadMore that has just failed, so it is to be called only after one. A reset
// connection gives "no data from the server during the TLS handshake (error 10054)".
std::string TlsChannel::ReadFailure(const char *pszWhen) const
{
    if (m_nReadError == 0)
        return std::string("the server closed the connection ") + pszWhen;
    return std::string("no data from the server ") + pszWhen + " (error " + std::to_string(m_nReadError) + ")";
}

// Cuts the text into records of at most cbMaximumMessage bytes: with a limit of 16384, 40000 bytes
// go out as 16384, 16384 and 7232. Empty text sends nothing and succeeds in an open session. When
// a later record fails, the earlier ones have already gone, and the Failed state keeps the caller
// from sending on after the gap.
bool TlsChannel::Send(const std::string &text)
{
    if (m_state != State::Open) {
        // A reason already stored, such as the failure that ended the session, is kept rather than
        // covered by this general one.
        if (m_lastError.empty())
            m_lastError = "the TLS session is not open";
        return false;
    }
    size_t nDone = 0;
    while (nDone < text.size()) {
        const size_t cbPart = std::min<size_t>(text.size() - nDone, m_sizes.cbMaximumMessage);
        // EncryptMessage works in place and needs room for its header before the data and its
        // trailer behind. The copy provides that and leaves the caller's text untouched.
        std::vector<char> record(m_sizes.cbHeader + cbPart + m_sizes.cbTrailer);
        std::memcpy(&record[m_sizes.cbHeader], text.data() + nDone, cbPart);
        SecBuffer buffers[4] = {{m_sizes.cbHeader, SECBUFFER_STREAM_HEADER, &record[0]},
                                {static_cast<unsigned long>(cbPart), SECBUFFER_DATA, &record[m_sizes.cbHeader]},
                                {m_sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, &record[m_sizes.cbHeader + cbPart]},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc message = {SECBUFFER_VERSION, 4, buffers};
        CtxtHandle context = m_context.Get();
        SECURITY_STATUS status = EncryptMessage(&context, 0, &message, 0);
        if (status != SEC_E_OK)
            return Fail("a TLS record could not be made: " + SecurityStatusText(status));
        // Uses the sizes as EncryptMessage has set them, since the trailer can turn out shorter
        // than the room reserved for it.
        if (!SendAll(m_socket, &record[0], buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer))
            return Fail("the server stopped taking data (error " + std::to_string(WSAGetLastError()) + ")");
        nDone += cbPart;
    }
    return true;
}

// Appends to *pOut without clearing it, and returns true only with at least one byte. Records that
// carry no text keep the loop going. False means that the session has ended or failed: PeerClosed
// sets m_bClosedCleanly for the first case, and m_lastError has the reason in both.
bool TlsChannel::Receive(std::string *pOut)
{
    for (;;) {
        // Looked at before the state, so text that was already decrypted is still handed out after
        // the session has ended.
        if (!m_plain.empty()) {
            pOut->append(m_plain);
            m_plain.clear();
            return true;
        }
        if (m_state != State::Open) {
            if (m_lastError.empty())
                m_lastError = "the TLS session is not open";
            return false;
        }
        // A connection that closes without a close_notify counts as a failure and not as the end
        // of the data, since the text may have been cut short. The test also ensures that
        // m_received[0] exists below.
        if (m_received.empty() && !ReadMore())
            return Fail(ReadFailure("without ending the TLS session"));
        // DecryptMessage decrypts inside m_received and uses the empty buffers to report where the
        // text lies and how many bytes belong to later records.
        SecBuffer buffers[4] = {{static_cast<unsigned long>(m_received.size()), SECBUFFER_DATA, &m_received[0]},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc message = {SECBUFFER_VERSION, 4, buffers};
        // The record's type is in the clear up to TLS 1.2.
        const bool bAlert = static_cast<unsigned char>(m_received[0]) == kAlertRecord;
        CtxtHandle context = m_context.Get();
        SECURITY_STATUS status = DecryptMessage(&context, &message, 0, nullptr);
        // The bytes stay where they are, and the whole is tried again once more have been added.
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            if (m_received.size() > 4 * kMaxHandshakeBytes)
                return Fail("the server's TLS record is too long");
            if (!ReadMore())
                return Fail(ReadFailure("in the middle of a TLS record"));
            continue;
        }
        if (status == SEC_I_CONTEXT_EXPIRED)
            return PeerClosed();
        if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE)
            return Fail("a TLS record from the server could not be read: " + SecurityStatusText(status));
        // Bytes of the following records, always at the end of m_received: of 500 bytes with 120
        // extra, the last 120 are copied.
        std::string extra;
        for (const SecBuffer &b : buffers) {
            if (b.BufferType == SECBUFFER_DATA && b.cbBuffer)
                m_plain.append(static_cast<const char *>(b.pvBuffer), b.cbBuffer);
            else if (b.BufferType == SECBUFFER_EXTRA && b.cbBuffer)
                extra.assign(m_received.data() + m_received.size() - b.cbBuffer, b.cbBuffer);
        }
        // Comes after the loop because the data buffers point into the old m_received, and before
        // Renegotiate because the handshake message it has to work on is among the extra bytes.
        m_received.swap(extra);
        // Measured on Wine 8: the server's close_notify comes back as
        // SEC_E_OK with no data, not as SEC_I_CONTEXT_EXPIRED (its other
        // alerts are errors): an alert record that gives nothing is that.
        if (status == SEC_E_OK && bAlert && m_plain.empty())
            return PeerClosed();
        if (status == SEC_I_RENEGOTIATE && !Renegotiate())
            return false;
    }
}

// Returns false so that Receive can pass it on as its own result. m_bClosedCleanly tells this end
// from a failure, although m_lastError is set here too.
bool TlsChannel::PeerClosed()
{
    // The session is over, and cleanly; Shutdown still answers with ours.
    m_state = State::PeerClosed;
    m_bClosedCleanly = true;
    m_lastError = SecurityStatusText(SEC_I_CONTEXT_EXPIRED);
    m_received.clear();
    return false;
}

bool TlsChannel::Renegotiate()
{
    // A handshake message inside the session (a new handshake, or TLS
    // 1.3's tickets and key updates on systems that hand those to us): the
    // package takes it as it took the first, and the server must go on
    // showing the certificate that was checked.
    ravelbase::Failure why;
    // On success m_received holds only what followed the handshake, and Receive goes on from
    // there.
    if (!Negotiate(&why))
        return Fail(why.text);
    // The encoded certificates are compared byte for byte, so even a renewed one for the same name
    // ends the session.
    ScopedCertificate server;
    CtxtHandle context = m_context.Get();
    if (QueryContextAttributesA(&context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, server.Receive()) != SEC_E_OK || !server ||
        std::vector<BYTE>(server.Get()->pbCertEncoded, server.Get()->pbCertEncoded + server.Get()->cbCertEncoded) !=
            m_serverCertificate)
        return Fail("the server showed another certificate in a new TLS handshake");
    return true;
}

// Sends our close_notify at most once. It does not wait for the server's answer, reports no error
// and leaves the socket open. A session that failed or never opened gets none.
void TlsChannel::Shutdown()
{
    if (m_state != State::Open && m_state != State::PeerClosed)
        return;
    // Set before anything can fail, so that a second call, such as the destructor's, returns at
    // once.
    m_state = State::ShutDown;
    DWORD dwType = SCHANNEL_SHUTDOWN;
    SecBuffer control = {sizeof(dwType), SECBUFFER_TOKEN, &dwType};
    SecBufferDesc controls = {SECBUFFER_VERSION, 1, &control};
    CtxtHandle context = m_context.Get();
    // Only marks the context as closing. The alert itself is made by the
    // InitializeSecurityContextA call below, which has to follow on the same context.
    if (ApplyControlToken(&context, &controls) != SEC_E_OK)
        return;
    // The package makes the close_notify alert as a handshake token.
    SecBuffer token = {0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc output = {SECBUFFER_VERSION, 1, &token};
    CredHandle credentials = m_credentials.Get();
    DWORD dwGot = 0;
    TimeStamp expiry;
    SECURITY_STATUS status = InitializeSecurityContextA(
        &credentials, &context, m_targetName.empty() ? nullptr : const_cast<char *>(m_targetName.c_str()), kRequests, 0,
        0, nullptr, 0, nullptr, &output, &dwGot, &expiry);
    // Releases the token after the send, or when there is nothing to send.
    ScopedContextBuffer sent(token.pvBuffer);
    if ((status == SEC_E_OK || status == SEC_I_CONTEXT_EXPIRED) && token.pvBuffer && token.cbBuffer)
        SendAll(m_socket, static_cast<const char *>(token.pvBuffer), token.cbBuffer);
}

} // namespace ravelproxy
