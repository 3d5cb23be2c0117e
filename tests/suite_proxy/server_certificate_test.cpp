// The check of an upstream's certificate over real chains: a root the
// server sends along with its own certificate is refused as the untrusted
// root it is, by the chain's own verdict (the policy check after it does
// not refuse that on every system), told apart from a chain that leads to
// no root at all; the same certificates pass once the root is trusted.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "suite/proxy/tls_channel.h"

namespace {

using ravelproxy::CheckServerCertificate;

struct CertificateTraits
{
    using Type = PCCERT_CONTEXT;
    static Type Empty() noexcept { return nullptr; }
    static bool IsEmpty(Type p) noexcept { return p == nullptr; }
    static bool Close(Type p) noexcept { return CertFreeCertificateContext(p) != FALSE; }
};
using ScopedCertificate = ravelgate::UniqueResource<CertificateTraits>;

struct StoreTraits
{
    using Type = HCERTSTORE;
    static Type Empty() noexcept { return nullptr; }
    static bool IsEmpty(Type h) noexcept { return h == nullptr; }
    static bool Close(Type h) noexcept { return CertCloseStore(h, 0) != FALSE; }
};
using ScopedStore = ravelgate::UniqueResource<StoreTraits>;

struct ProviderTraits
{
    using Type = HCRYPTPROV;
    static Type Empty() noexcept { return 0; }
    static bool IsEmpty(Type h) noexcept { return h == 0; }
    static bool Close(Type h) noexcept { return CryptReleaseContext(h, 0) != FALSE; }
};
using ScopedProvider = ravelgate::UniqueResource<ProviderTraits>;

const wchar_t RootContainer[] = L"ravelproxy chain test root";
const wchar_t ServerContainer[] = L"ravelproxy chain test server";

// A signature key in its own container of the AES provider, which signs
// with SHA-256.
bool MakeKey(const wchar_t *pszContainer, HCRYPTPROV *phProvider)
{
    if (!CryptAcquireContextW(phProvider, pszContainer, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, 0) &&
        !CryptAcquireContextW(phProvider, pszContainer, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_NEWKEYSET))
        return false;
    HCRYPTKEY hKey = 0;
    if (!CryptGetUserKey(*phProvider, AT_SIGNATURE, &hKey) &&
        !CryptGenKey(*phProvider, AT_SIGNATURE, (2048u << 16) | CRYPT_EXPORTABLE, &hKey))
        return false;
    CryptDestroyKey(hKey);
    return true;
}

std::vector<BYTE> Encoded(LPCSTR pszType, const void *pvInfo)
{
    DWORD cb = 0;
    if (!CryptEncodeObject(X509_ASN_ENCODING, pszType, pvInfo, nullptr, &cb))
        return {};
    std::vector<BYTE> bytes(cb);
    if (!CryptEncodeObject(X509_ASN_ENCODING, pszType, pvInfo, bytes.data(), &cb))
        return {};
    bytes.resize(cb);
    return bytes;
}

std::vector<BYTE> Name(const wchar_t *pszName)
{
    DWORD cb = 0;
    if (!CertStrToNameW(X509_ASN_ENCODING, pszName, CERT_X500_NAME_STR, nullptr, nullptr, &cb, nullptr))
        return {};
    std::vector<BYTE> bytes(cb);
    if (!CertStrToNameW(X509_ASN_ENCODING, pszName, CERT_X500_NAME_STR, nullptr, bytes.data(), &cb, nullptr))
        return {};
    return bytes;
}

// A self-signed authority nobody has trusted.
ScopedCertificate MakeRoot()
{
    ScopedProvider provider;
    if (!MakeKey(RootContainer, provider.Receive()))
        return ScopedCertificate();
    provider.Reset();
    std::vector<BYTE> name = Name(L"CN=Ravelgate Chain Test Root, O=Ravelgate Tests");
    CERT_NAME_BLOB nameBlob = {static_cast<DWORD>(name.size()), name.data()};
    CERT_BASIC_CONSTRAINTS2_INFO constraints = {TRUE, FALSE, 0};
    std::vector<BYTE> encodedConstraints = Encoded(X509_BASIC_CONSTRAINTS2, &constraints);
    CERT_EXTENSION extension = {const_cast<char *>(szOID_BASIC_CONSTRAINTS2),
                                TRUE,
                                {static_cast<DWORD>(encodedConstraints.size()), encodedConstraints.data()}};
    CERT_EXTENSIONS extensions = {1, &extension};
    CRYPT_KEY_PROV_INFO key = {};
    key.pwszContainerName = const_cast<wchar_t *>(RootContainer);
    key.pwszProvName = const_cast<wchar_t *>(MS_ENH_RSA_AES_PROV_W);
    key.dwProvType = PROV_RSA_AES;
    key.dwKeySpec = AT_SIGNATURE;
    // Wine's own choice of signature; a root's signature on itself is not
    // what its chain is judged by.
    return ScopedCertificate(
        CertCreateSelfSignCertificate(0, &nameBlob, 0, &key, nullptr, nullptr, nullptr, &extensions));
}

// The server's certificate for localhost, signed by the root with SHA-256.
std::vector<BYTE> MakeServerCertificate(PCCERT_CONTEXT pRoot)
{
    ScopedProvider server;
    ScopedProvider root;
    std::vector<BYTE> signedBytes;
    if (!MakeKey(ServerContainer, server.Receive()) || !MakeKey(RootContainer, root.Receive()))
        return signedBytes;
    const HCRYPTPROV hServer = server.Get();
    const HCRYPTPROV hRoot = root.Get();
    DWORD cbKey = 0;
    CryptExportPublicKeyInfo(hServer, AT_SIGNATURE, X509_ASN_ENCODING, nullptr, &cbKey);
    std::vector<BYTE> publicKey(cbKey);
    const bool bKey =
        cbKey && CryptExportPublicKeyInfo(hServer, AT_SIGNATURE, X509_ASN_ENCODING,
                                          reinterpret_cast<CERT_PUBLIC_KEY_INFO *>(publicKey.data()), &cbKey);

    std::vector<BYTE> subject = Name(L"CN=localhost, O=Ravelgate Tests");
    CERT_ALT_NAME_ENTRY dnsName = {};
    dnsName.dwAltNameChoice = CERT_ALT_NAME_DNS_NAME;
    dnsName.pwszDNSName = const_cast<wchar_t *>(L"localhost");
    CERT_ALT_NAME_INFO names = {1, &dnsName};
    std::vector<BYTE> encodedNames = Encoded(X509_ALTERNATE_NAME, &names);
    LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_ENHKEY_USAGE usage = {1, usages};
    std::vector<BYTE> encodedUsage = Encoded(X509_ENHANCED_KEY_USAGE, &usage);
    CERT_EXTENSION extensions[] = {
        {const_cast<char *>(szOID_SUBJECT_ALT_NAME2),
         FALSE,
         {static_cast<DWORD>(encodedNames.size()), encodedNames.data()}},
        {const_cast<char *>(szOID_ENHANCED_KEY_USAGE),
         FALSE,
         {static_cast<DWORD>(encodedUsage.size()), encodedUsage.data()}},
    };

    BYTE abSerial[] = {0x2A, 0x17, 0x05};
    CRYPT_ALGORITHM_IDENTIFIER signature = {const_cast<char *>(szOID_RSA_SHA256RSA), {0, nullptr}};
    CERT_INFO info = {};
    info.dwVersion = CERT_V3;
    info.SerialNumber = {sizeof(abSerial), abSerial};
    info.SignatureAlgorithm = signature;
    info.Issuer = pRoot->pCertInfo->Subject;
    SYSTEMTIME now;
    GetSystemTime(&now);
    FILETIME tNow;
    SystemTimeToFileTime(&now, &tNow);
    ULARGE_INTEGER t = {{tNow.dwLowDateTime, tNow.dwHighDateTime}};
    const ULONGLONG Day = 24ULL * 3600 * 10000000;
    ULARGE_INTEGER tFrom;
    tFrom.QuadPart = t.QuadPart - Day;
    ULARGE_INTEGER tTo;
    tTo.QuadPart = t.QuadPart + 30 * Day;
    info.NotBefore = {tFrom.LowPart, tFrom.HighPart};
    info.NotAfter = {tTo.LowPart, tTo.HighPart};
    info.Subject = {static_cast<DWORD>(subject.size()), subject.data()};
    if (bKey)
        info.SubjectPublicKeyInfo = *reinterpret_cast<CERT_PUBLIC_KEY_INFO *>(publicKey.data());
    info.cExtension = 2;
    info.rgExtension = extensions;

    DWORD cb = 0;
    if (bKey && CryptSignAndEncodeCertificate(hRoot, AT_SIGNATURE, X509_ASN_ENCODING, X509_CERT_TO_BE_SIGNED, &info,
                                              &signature, nullptr, nullptr, &cb)) {
        signedBytes.resize(cb);
        if (!CryptSignAndEncodeCertificate(hRoot, AT_SIGNATURE, X509_ASN_ENCODING, X509_CERT_TO_BE_SIGNED, &info,
                                           &signature, nullptr, signedBytes.data(), &cb))
            signedBytes.clear();
        signedBytes.resize(cb);
    }
    return signedBytes;
}

// The root in this user's Root store while the object lives, added to and
// taken from the registry store under it: measured on Wine 8, a
// certificate deleted through the system store (the collection) stays in
// the registry, and the next process trusts it still. The store is closed
// after each change, which writes it.
class TrustedWhileHere
{
public:
    explicit TrustedWhileHere(PCCERT_CONTEXT pRoot) : m_pRoot(pRoot)
    {
        ScopedStore store(OpenRoots());
        m_bDone =
            store && CertAddCertificateContextToStore(store.Get(), pRoot, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    }
    ~TrustedWhileHere()
    {
        ScopedStore store(OpenRoots());
        // CertDeleteCertificateFromStore frees the context it is given.
        if (PCCERT_CONTEXT pFound = store ? CertFindCertificateInStore(store.Get(), X509_ASN_ENCODING, 0,
                                                                       CERT_FIND_EXISTING, m_pRoot, nullptr)
                                          : nullptr)
            CertDeleteCertificateFromStore(pFound);
    }
    TrustedWhileHere(const TrustedWhileHere &) = delete;
    TrustedWhileHere &operator=(const TrustedWhileHere &) = delete;

    bool Done() const { return m_bDone; }

private:
    static HCERTSTORE OpenRoots()
    {
        return CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    }

    PCCERT_CONTEXT m_pRoot;
    bool m_bDone = false;
};

struct ChainCase
{
    const char *pszName;
    bool bRootSent;    // the server sends the root after its own certificate
    bool bRootTrusted; // the root is in this user's Root store
    bool bTaken;
    const char *pszProblem; // what the chain's verdict names, when refused
};

const char *const ChainRefused = "the server's certificate chain is not trusted (";
const char *const UntrustedRoot = "it ends at a root this system does not trust";
const char *const NoRoot = "it leads to no root";

const ChainCase ChainCases[] = {
    {"RootSentButNotTrusted", true, false, false, UntrustedRoot},
    {"RootNotSent", false, false, false, NoRoot},
    {"RootSentAndTrusted", true, true, true, nullptr},
    {"RootTrustedNotSent", false, true, true, nullptr},
};

class ServerChainTest : public ::testing::TestWithParam<ChainCase>
{
};

TEST_P(ServerChainTest, IsJudgedByItsRoot)
{
    const ChainCase &c = GetParam();
    ScopedCertificate root = MakeRoot();
    ASSERT_TRUE(root) << "no root made: error 0x" << std::hex << GetLastError();
    const std::vector<BYTE> server = MakeServerCertificate(root.Get());
    ASSERT_FALSE(server.empty()) << "no server certificate made: error 0x" << std::hex << GetLastError();

    // What the server sent, in the store of the certificate it showed, as
    // the security package hands it over.
    ScopedStore sent(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    ASSERT_TRUE(sent);
    ScopedCertificate shown;
    ASSERT_TRUE(CertAddEncodedCertificateToStore(sent.Get(), X509_ASN_ENCODING, server.data(),
                                                 static_cast<DWORD>(server.size()), CERT_STORE_ADD_NEW,
                                                 shown.Receive()));
    if (c.bRootSent) {
        ASSERT_TRUE(CertAddCertificateContextToStore(sent.Get(), root.Get(), CERT_STORE_ADD_NEW, nullptr));
    }

    std::unique_ptr<TrustedWhileHere> trusted;
    if (c.bRootTrusted) {
        trusted = std::make_unique<TrustedWhileHere>(root.Get());
        ASSERT_TRUE(trusted->Done()) << "the root could not be trusted";
    }

    ravelbase::Failure why;
    const bool bTaken = CheckServerCertificate(shown.Get(), "localhost", nullptr, &why);
    EXPECT_EQ(c.bTaken, bTaken) << why.text;
    if (c.pszProblem) {
        EXPECT_EQ(0u, why.text.find(ChainRefused)) << why.text;
        EXPECT_NE(std::string::npos, why.text.find(c.pszProblem)) << why.text;
        const char *pszOther = c.pszProblem == UntrustedRoot ? NoRoot : UntrustedRoot;
        EXPECT_EQ(std::string::npos, why.text.find(pszOther)) << why.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ServerChainTest, ::testing::ValuesIn(ChainCases),
                         [](const ::testing::TestParamInfo<ChainCase> &info) {
                             return std::string(info.param.pszName);
                         });

} // namespace
