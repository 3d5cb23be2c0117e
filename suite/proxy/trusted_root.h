// Trusting a private certificate authority for the upstream: its
// certificate goes into this Windows user's "Root" store, which the
// upstream's chain is checked against (with the machine's roots). On
// Windows the system asks the person to confirm; under Wine, whose
// certutil does nothing, this is the way to do it.
#pragma once

#include <windows.h>

#include <string>

#include "suite/base/failure.h"

namespace ravelproxy {

struct RootCertificate
{
    std::string subject;    // "CN=Example Root, O=..."
    std::string thumbprint; // SHA-1, 40 hex digits, as certificate viewers show it
};

// Reads a certificate file (PEM "-----BEGIN CERTIFICATE-----" or DER) and
// adds it to the user's Root store. Only a self-signed certificate authority
// is taken: a server's own certificate there would be trusted for nothing
// and hide the real fault. False with the reason.
bool TrustRootCertificate(const std::wstring &path, RootCertificate *pAdded, ravelbase::Failure *pFailure);

} // namespace ravelproxy
