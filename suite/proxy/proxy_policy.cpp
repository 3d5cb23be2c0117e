/*
 * Overlays the values set by Group Policy on proxy settings that are already filled in. Each value
 * is read on its own together with the level it came from; a source of None leaves the setting as
 * it was. A usable value is written to the settings and gains a notice line, while the first
 * unusable one ends the run with a refusal. What was applied before a refusal stays applied, so
 * the settings must not be used after a false return.
 */
#include "suite/proxy/proxy_policy.h"

#include "support/policy_values.h"
#include "suite/base/text_conversion.h"

#include <windows.h>

using ravelgate::PolicyArea;
using ravelgate::PolicySource;
using ravelgate::PolicySourceName;

namespace ravelproxy {

const wchar_t kPolicyUpstreamHost[] = L"UpstreamHost";
const wchar_t kPolicyUpstreamPort[] = L"UpstreamPort";
const wchar_t kPolicyUpstreamImplicitTls[] = L"UpstreamImplicitTls";
const wchar_t kPolicyClientLoginRequired[] = L"ClientLoginRequired";
const wchar_t kPolicyQuarantineLimitMb[] = L"QuarantineLimitMB";
const wchar_t kPolicyPassUnjudged[] = L"PassUnjudged";

namespace {

// Refusal spells this key name out again in its text, so the two change together.
const wchar_t kProxyArea[] = L"Proxy";
constexpr DWORD kMaxQuarantineMb = 1024 * 1024; // as --quarantine-limit takes
constexpr DWORD kMaxHostChars = 256;

std::string Notice(const std::string &what, PolicySource source)
{
    return what + " (" + PolicySourceName(source) + ")";
}

std::string Refusal(const wchar_t *pszName, PolicySource source, const std::string &why)
{
    return "the " + std::string(PolicySourceName(source)) + " value Proxy\\" + ravelbase::AnsiFromWide(pszName) + " " +
           why + ": the proxy does not start until an administrator corrects it";
}

} // namespace

bool ApplyProxyPolicy(ProxySettings *pSettings, std::vector<std::string> *pNotices, ravelbase::Failure *pFailure)
{
    // The Proxy key of each level opened once for all six.
    const PolicyArea area(kProxyArea);
    UpstreamSettings &upstream = pSettings->upstream;

    wchar_t szHost[kMaxHostChars + 1] = {};
    PolicySource source = area.ReadText(kPolicyUpstreamHost, szHost, ARRAYSIZE(szHost));
    if (source != PolicySource::None) {
        const std::string host = ravelbase::AnsiFromWide(szHost);
        // Empty is refused too, because the server takes an empty upstream host to mean the outbox
        // folder. A colon rules out "mail.example.org:25": the port has its own value.
        if (host.empty() || host.find_first_of(": \t") != std::string::npos)
            return ravelbase::Fail(pFailure, Refusal(kPolicyUpstreamHost, source, "is no host name: \"" + host + "\""));
        upstream.host = host;
        pNotices->push_back(Notice("upstream host " + host, source));
    }

    // Shared by the reads below; each looks at it only when its own source is not None.
    DWORD dw = 0;
    source = area.ReadDword(kPolicyUpstreamPort, &dw);
    if (source != PolicySource::None) {
        // Checked before the cast to 16 bits, which would turn 65561 into port 25.
        if (dw == 0 || dw > 65535)
            return ravelbase::Fail(pFailure, Refusal(kPolicyUpstreamPort, source, "is no port: " + std::to_string(dw)));
        upstream.nPort = static_cast<USHORT>(dw);
        pNotices->push_back(Notice("upstream port " + std::to_string(dw), source));
    }

    source = area.ReadDword(kPolicyUpstreamImplicitTls, &dw);
    if (source != PolicySource::None) {
        upstream.tls = dw ? UpstreamTls::Implicit : UpstreamTls::StartTls;
        pNotices->push_back(Notice(dw ? "upstream TLS from the first byte" : "upstream TLS by STARTTLS", source));
    }

    source = area.ReadDword(kPolicyClientLoginRequired, &dw);
    if (source != PolicySource::None) {
        pSettings->auth.bRequired = dw != 0;
        pNotices->push_back(Notice(dw ? "client login required" : "client login not required", source));
    }

    source = area.ReadDword(kPolicyQuarantineLimitMb, &dw);
    if (source != PolicySource::None) {
        if (dw > kMaxQuarantineMb)
            return ravelbase::Fail(
                pFailure, Refusal(kPolicyQuarantineLimitMb, source,
                                  "is past " + std::to_string(kMaxQuarantineMb) + " MB: " + std::to_string(dw)));
        // Widened before multiplying: 4096 MB is 4294967296 bytes, which would wrap to 0 in 32
        // bits, and 0 means no bound.
        pSettings->cbQuarantineLimit = static_cast<uint64_t>(dw) * 1024 * 1024;
        pNotices->push_back(Notice(
            dw ? "quarantine limit " + std::to_string(dw) + " MB" : std::string("quarantine without bound"), source));
    }

    source = area.ReadDword(kPolicyPassUnjudged, &dw);
    if (source != PolicySource::None) {
        // Any nonzero value also lets flagged messages go when nobody could be asked about them,
        // which Dispose otherwise holds.
        pSettings->bPassUnjudged = dw != 0;
        pNotices->push_back(Notice(dw ? "unjudged messages go on" : "unjudged messages are told 451", source));
    }
    return true;
}

} // namespace ravelproxy
