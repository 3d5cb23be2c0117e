#include "suite/proxy/trusted_root.h"

#include <wincrypt.h>

#include <cstdio>
#include <vector>

#include "support/unique_resource.h"

namespace ravelproxy {

namespace {

using ravelgate::ScopedHandle;

// A certificate file is small; anything larger is not one.
constexpr DWORD kFileLimit = 256 * 1024;

bool ReadWholeFile(const std::wstring &path, std::vector<BYTE> *pBytes, DWORD *pdwError)
{
    const ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD cbHigh = 0;
    const DWORD cbFile = file ? GetFileSize(file.Get(), &cbHigh) : INVALID_FILE_SIZE;
    if (cbFile == INVALID_FILE_SIZE || cbHigh != 0 || cbFile > kFileLimit) {
        *pdwError = cbFile == INVALID_FILE_SIZE ? GetLastError() : ERROR_FILE_TOO_LARGE;
        return false;
    }
    pBytes->resize(cbFile);
    DWORD cbRead = 0;
    if (cbFile && (!ReadFile(file.Get(), pBytes->data(), cbFile, &cbRead, nullptr) || cbRead != cbFile)) {
        *pdwError = GetLastError() ? GetLastError() : ERROR_HANDLE_EOF;
        return false;
    }
    return true;
}

// DER as it is, or the first certificate of a PEM text.
bool CertificateBytes(const std::vector<BYTE> &file, std::vector<BYTE> *pDer)
{
    const std::string text(file.begin(), file.end());
    if (text.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
        *pDer = file;
        return !file.empty();
    }
    DWORD cbDer = 0;
    if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER, nullptr, &cbDer,
                              nullptr, nullptr))
        return false;
    pDer->resize(cbDer);
    return CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER, pDer->data(),
                                &cbDer, nullptr, nullptr) != FALSE;
}

bool IsAuthority(PCCERT_CONTEXT pCertificate)
{
    PCERT_EXTENSION pExtension = CertFindExtension(szOID_BASIC_CONSTRAINTS2, pCertificate->pCertInfo->cExtension,
                                                   pCertificate->pCertInfo->rgExtension);
    if (!pExtension)
        return false;
    CERT_BASIC_CONSTRAINTS2_INFO constraints = {};
    DWORD cbConstraints = sizeof(constraints);
    return CryptDecodeObject(X509_ASN_ENCODING, X509_BASIC_CONSTRAINTS2, pExtension->Value.pbData,
                             pExtension->Value.cbData, 0, &constraints, &cbConstraints) &&
           constraints.fCA;
}

bool IsSelfSigned(PCCERT_CONTEXT pCertificate)
{
    return CertCompareCertificateName(X509_ASN_ENCODING, &pCertificate->pCertInfo->Subject,
                                      &pCertificate->pCertInfo->Issuer) &&
           CryptVerifyCertificateSignatureEx(
               0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT, const_cast<CERT_CONTEXT *>(pCertificate),
               CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT, const_cast<CERT_CONTEXT *>(pCertificate), 0, nullptr);
}

std::string SubjectText(PCCERT_CONTEXT pCertificate)
{
    char szName[512] = {};
    CertNameToStrA(X509_ASN_ENCODING, &pCertificate->pCertInfo->Subject, CERT_X500_NAME_STR, szName, sizeof(szName));
    return szName;
}

std::string ThumbprintText(PCCERT_CONTEXT pCertificate)
{
    BYTE abHash[20] = {};
    DWORD cbHash = sizeof(abHash);
    if (!CertGetCertificateContextProperty(pCertificate, CERT_SHA1_HASH_PROP_ID, abHash, &cbHash))
        return std::string();
    std::string text;
    char szByte[3];
    for (DWORD i = 0; i < cbHash; ++i) {
        std::snprintf(szByte, sizeof(szByte), "%02x", abHash[i]);
        text += szByte;
    }
    return text;
}

struct CertificateOwner
{
    PCCERT_CONTEXT p = nullptr;
    ~CertificateOwner()
    {
        if (p)
            CertFreeCertificateContext(p);
    }
};

struct StoreOwner
{
    HCERTSTORE h = nullptr;
    ~StoreOwner()
    {
        if (h)
            CertCloseStore(h, 0);
    }
};

} // namespace

bool TrustRootCertificate(const std::wstring &path, RootCertificate *pAdded, ravelbase::Failure *pFailure)
{
    std::vector<BYTE> file;
    DWORD dwError = 0;
    if (!ReadWholeFile(path, &file, &dwError))
        return ravelbase::Fail(pFailure, "cannot read the certificate file (error " + std::to_string(dwError) + ")",
                               dwError);
    std::vector<BYTE> der;
    CertificateOwner certificate;
    if (CertificateBytes(file, &der))
        certificate.p = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    if (!certificate.p)
        return ravelbase::Fail(pFailure, "the file holds no certificate (PEM or DER)");
    pAdded->subject = SubjectText(certificate.p);
    pAdded->thumbprint = ThumbprintText(certificate.p);
    if (!IsAuthority(certificate.p) || !IsSelfSigned(certificate.p))
        return ravelbase::Fail(
            pFailure,
            "\"" + pAdded->subject +
                "\" is not a self-signed certificate authority: trust the authority that issued the upstream's "
                "certificate, not the certificate itself");
    StoreOwner store;
    store.h = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (!store.h)
        return ravelbase::FailWithLastError(pFailure, "the user's Root store cannot be opened (error " +
                                                          std::to_string(GetLastError()) + ")");
    if (!CertAddCertificateContextToStore(store.h, certificate.p, CERT_STORE_ADD_USE_EXISTING, nullptr)) {
        // Windows asks the person first; a "No" comes back as cancelled.
        dwError = GetLastError();
        return ravelbase::Fail(
            pFailure,
            "the certificate was not added (error 0x" +
                [dwError] {
                    char sz[16];
                    std::snprintf(sz, sizeof(sz), "%08lX", dwError);
                    return std::string(sz);
                }() +
                ")",
            dwError);
    }
    return true;
}

} // namespace ravelproxy
