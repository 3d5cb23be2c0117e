// Puts a test CA's certificate (DER, from a file) into this prefix's
// machine "Root" store, so that the proxy's TLS tests have an upstream the
// system trusts. Only for test prefixes: it never asks anyone.
//     usage: trust_test_root CERT.der
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fputs("usage: trust_test_root CERT.der\n", stderr);
        return 2;
    }
    FILE *pFile = std::fopen(argv[1], "rb");
    if (!pFile) {
        std::fprintf(stderr, "trust_test_root: cannot read %s\n", argv[1]);
        return 2;
    }
    std::vector<BYTE> der(64 * 1024);
    size_t cb = std::fread(der.data(), 1, der.size(), pFile);
    std::fclose(pFile);
    HCERTSTORE hStore = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, "Root");
    if (!hStore) {
        std::fprintf(stderr, "trust_test_root: no Root store (error %lu)\n", GetLastError());
        return 1;
    }
    BOOL bAdded = CertAddEncodedCertificateToStore(hStore, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(cb),
                                                   CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    DWORD dwError = GetLastError();
    CertCloseStore(hStore, 0);
    if (!bAdded) {
        std::fprintf(stderr, "trust_test_root: not added (error 0x%08lX)\n", dwError);
        return 1;
    }
    return 0;
}
