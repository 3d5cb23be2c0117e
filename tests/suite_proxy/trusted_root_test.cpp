// Trusting a private authority for the upstream: only a self-signed
// authority goes into the user's Root store, from PEM or DER, and the
// store then holds it.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "suite/proxy/trusted_root.h"

namespace {

struct Certificate
{
    PCCERT_CONTEXT p = nullptr;
    ~Certificate()
    {
        if (p)
            CertFreeCertificateContext(p);
    }
};

// A self-signed certificate for the name, an authority or not.
bool MakeSelfSigned(const wchar_t *pszName, bool bAuthority, Certificate *pMade)
{
    BYTE abName[256];
    DWORD cbName = sizeof(abName);
    if (!CertStrToNameW(X509_ASN_ENCODING, pszName, CERT_X500_NAME_STR, nullptr, abName, &cbName, nullptr))
        return false;
    CERT_NAME_BLOB name = {cbName, abName};
    CERT_BASIC_CONSTRAINTS2_INFO constraints = {bAuthority, FALSE, 0};
    BYTE abConstraints[32];
    DWORD cbConstraints = sizeof(abConstraints);
    if (!CryptEncodeObject(X509_ASN_ENCODING, X509_BASIC_CONSTRAINTS2, &constraints, abConstraints, &cbConstraints))
        return false;
    CERT_EXTENSION extension = {const_cast<char *>(szOID_BASIC_CONSTRAINTS2), TRUE, {cbConstraints, abConstraints}};
    CERT_EXTENSIONS extensions = {1, &extension};
    CRYPT_KEY_PROV_INFO key = {};
    key.pwszContainerName = const_cast<wchar_t *>(L"ravelproxy trusted root test");
    key.dwProvType = PROV_RSA_FULL;
    key.dwFlags = 0;
    key.dwKeySpec = AT_SIGNATURE;
    HCRYPTPROV hProvider = 0;
    if (!CryptAcquireContextW(&hProvider, key.pwszContainerName, nullptr, PROV_RSA_FULL, 0) &&
        !CryptAcquireContextW(&hProvider, key.pwszContainerName, nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET))
        return false;
    HCRYPTKEY hKey = 0;
    if (!CryptGetUserKey(hProvider, AT_SIGNATURE, &hKey) &&
        !CryptGenKey(hProvider, AT_SIGNATURE, (2048u << 16) | CRYPT_EXPORTABLE, &hKey)) {
        CryptReleaseContext(hProvider, 0);
        return false;
    }
    CryptDestroyKey(hKey);
    CryptReleaseContext(hProvider, 0);
    // Wine makes none when an algorithm is named; its default (SHA-1 with
    // RSA) serves: a root's own signature is not what a chain is judged by.
    pMade->p = CertCreateSelfSignCertificate(0, &name, 0, &key, nullptr, nullptr, nullptr, &extensions);
    if (!pMade->p)
        std::fprintf(stderr, "CertCreateSelfSignCertificate: error 0x%08lX\n", GetLastError());
    return pMade->p != nullptr;
}

std::wstring WriteFile(const wchar_t *pszLeaf, const std::string &bytes)
{
    wchar_t szFolder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, szFolder);
    const std::wstring path = std::wstring(szFolder) + pszLeaf;
    FILE *pFile = _wfopen(path.c_str(), L"wb");
    if (pFile) {
        std::fwrite(bytes.data(), 1, bytes.size(), pFile);
        std::fclose(pFile);
    }
    return path;
}

std::string Der(const Certificate &certificate)
{
    return std::string(reinterpret_cast<const char *>(certificate.p->pbCertEncoded), certificate.p->cbCertEncoded);
}

std::string Pem(const Certificate &certificate)
{
    DWORD cch = 0;
    CryptBinaryToStringA(certificate.p->pbCertEncoded, certificate.p->cbCertEncoded, CRYPT_STRING_BASE64HEADER, nullptr,
                         &cch);
    std::string text(cch, '\0');
    CryptBinaryToStringA(certificate.p->pbCertEncoded, certificate.p->cbCertEncoded, CRYPT_STRING_BASE64HEADER,
                         &text[0], &cch);
    text.resize(cch);
    return "a comment before the certificate, as openssl x509 -text writes\n" + text;
}

// Whether the user's Root store, as the provider opens it, holds the
// certificate; deleted from it when asked.
bool RootStoreHolds(LPCSTR pszProvider, const Certificate &certificate, bool bDelete)
{
    HCERTSTORE hStore = CertOpenStore(pszProvider, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (!hStore)
        return false;
    PCCERT_CONTEXT pFound =
        CertFindCertificateInStore(hStore, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, certificate.p, nullptr);
    const bool bHeld = pFound != nullptr;
    if (pFound && bDelete)
        CertDeleteCertificateFromStore(pFound); // frees the context
    else if (pFound)
        CertFreeCertificateContext(pFound);
    CertCloseStore(hStore, 0);
    return bHeld;
}

// Whether the user's Root store holds the certificate; removed when asked,
// from the registry store under it: measured on Wine 8, a certificate
// deleted through the system store (the collection) stays in the registry,
// trusted by every later process.
bool UserRootHolds(const Certificate &certificate, bool bRemove)
{
    const bool bHeld = RootStoreHolds(CERT_STORE_PROV_SYSTEM_W, certificate, false);
    if (bRemove)
        RootStoreHolds(CERT_STORE_PROV_SYSTEM_REGISTRY_W, certificate, true);
    return bHeld;
}

TEST(TrustedRoot, TakesOnlyASelfSignedAuthority)
{
    Certificate authority, server;
    ASSERT_TRUE(MakeSelfSigned(L"CN=Ravelgate Test Private Root, O=Ravelgate tests", true, &authority));
    ASSERT_TRUE(MakeSelfSigned(L"CN=mail.example.test", false, &server));
    UserRootHolds(authority, true);

    struct Case
    {
        const char *pszWhat;
        std::wstring path;
        bool bTaken;
        const char *pszReason; // part of the refusal
    };
    const Case cases[] = {
        {"not a certificate", WriteFile(L"rg-root-junk.pem", "-----BEGIN CERTIFICATE-----\nnot base64\n"), false,
         "no certificate"},
        {"a server's own certificate", WriteFile(L"rg-root-server.der", Der(server)), false,
         "not a self-signed certificate authority"},
        {"no such file", L"Z:\\no\\such\\root.pem", false, "cannot read"},
        {"the authority in PEM", WriteFile(L"rg-root-ca.pem", Pem(authority)), true, ""},
        {"the authority again, in DER", WriteFile(L"rg-root-ca.der", Der(authority)), true, ""},
    };
    for (const Case &c : cases) {
        ravelproxy::RootCertificate added;
        ravelbase::Failure failure;
        EXPECT_EQ(ravelproxy::TrustRootCertificate(c.path, &added, &failure), c.bTaken)
            << c.pszWhat << ": " << failure.text;
        EXPECT_NE(failure.text.find(c.pszReason), std::string::npos) << c.pszWhat << ": " << failure.text;
        if (c.bTaken) {
            EXPECT_NE(added.subject.find("Ravelgate Test Private Root"), std::string::npos) << added.subject;
            EXPECT_EQ(added.thumbprint.size(), 40u);
        }
    }
    EXPECT_TRUE(UserRootHolds(authority, true)) << "the user's Root store does not hold the authority";
    EXPECT_FALSE(UserRootHolds(server, false)) << "a server's own certificate was trusted";
}

} // namespace
