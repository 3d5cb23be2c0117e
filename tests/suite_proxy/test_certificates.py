"""The TLS tests' own certificates, made at test time with Debian's openssl:
a CA the test prefix is told to trust, a server certificate from it for
"localhost", one from it for another name, and one for "localhost" from a
CA nobody trusts. Beside them: leaves the trusted CA signed with MD5 or
SHA-1, one under a SHA-1-signed intermediate, one under a root that signed
itself with SHA-1 (trusted only where a test adds it), and leaves that name
IP addresses, and one whose name holds a line break."""
import os
import subprocess


def _openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


def _ca(folder, name, digest="sha256"):
    """(key, cert) of a root that signed itself."""
    key, cert = os.path.join(folder, name + ".key"), os.path.join(folder, name + ".pem")
    _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
             "-" + digest, "-subj", "/CN=Ravelgate test CA " + name, "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    return key, cert


def _signed(folder, name, subject, extensions, ca, digest):
    key, csr, cert = (os.path.join(folder, name + ext) for ext in (".key", ".csr", ".pem"))
    ext = os.path.join(folder, name + ".ext")
    with open(ext, "w") as f:
        f.write(extensions)
    _openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=" + subject)
    _openssl("x509", "-req", "-in", csr, "-CA", ca[1], "-CAkey", ca[0], "-CAcreateserial", "-out", cert,
             "-days", "2", "-" + digest, "-extfile", ext)
    return key, cert


def _server(folder, name, host, ca, digest="sha256", names=None, common_name=None):
    """(cert, key) for host; names is the subjectAltName (default DNS:host),
    common_name the subject's (default host).
    The issuer's chain (an intermediate's own certificate) follows the leaf
    in the same file, as a server sends it."""
    extensions = "subjectAltName=%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n" % (
        names or "DNS:" + host)
    key, cert = _signed(folder, name, common_name or host, extensions, ca, digest)
    with open(cert, "ab") as f:
        for sent in ca[2:]:
            with open(sent, "rb") as issuer:
                f.write(issuer.read())
    return cert, key


def _intermediate(folder, name, root, digest):
    """(key, cert, cert): the last is sent by the servers it issued for."""
    key, cert = _signed(folder, name, "Ravelgate test CA " + name,
                        "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n", root, digest)
    return key, cert, cert


def _der(folder, ca):
    der = os.path.splitext(ca[1])[0] + ".der"
    _openssl("x509", "-in", ca[1], "-outform", "DER", "-out", der)
    return der


def make(folder):
    """{"ca_der"|"sha1_root_der": path, "good"|"other_name"|"unknown_ca"|...: (cert, key)}"""
    os.makedirs(folder, exist_ok=True)
    trusted = _ca(folder, "trusted")
    untrusted = _ca(folder, "untrusted")
    sha1_root = _ca(folder, "sha1-root", digest="sha1")
    sha1_intermediate = _intermediate(folder, "sha1-intermediate", trusted, "sha1")
    # A company's own authority, trusted only while the proxy runs.
    private = _ca(folder, "private")
    return {"ca_der": _der(folder, trusted),
            "good": _server(folder, "good", "localhost", trusted),
            "other_name": _server(folder, "other-name", "mail.other.test", trusted),
            "unknown_ca": _server(folder, "unknown-ca", "localhost", untrusted),
            "md5_leaf": _server(folder, "md5-leaf", "localhost", trusted, digest="md5"),
            "sha1_leaf": _server(folder, "sha1-leaf", "localhost", trusted, digest="sha1"),
            # A name that would end a log line and start another, were it written as it is.
            "sha1_odd_name": _server(folder, "sha1-odd-name", "localhost", trusted, digest="sha1",
                                     common_name='localhost"\r\nX-Injected: yes'),
            "under_sha1_intermediate": _server(folder, "under-sha1-intermediate", "localhost", sha1_intermediate),
            # Only the root's own signature is SHA-1: that one proves nothing, it is trusted as it is.
            "sha1_root_der": _der(folder, sha1_root),
            "under_sha1_root": _server(folder, "under-sha1-root", "localhost", sha1_root),
            "ipv4": _server(folder, "ipv4", "127.0.0.1", trusted, names="IP:127.0.0.1"),
            "ipv6": _server(folder, "ipv6", "::1", trusted, names="IP:::1"),
            "other_ip": _server(folder, "other-ip", "127.0.0.2", trusted, names="IP:127.0.0.2"),
            # The address written as a DNS name: only an iPAddress entry names an address.
            "ip_as_dns": _server(folder, "ip-as-dns", "127.0.0.1", trusted, names="DNS:127.0.0.1"),
            "private_root_pem": private[1],
            "under_private_root": _server(folder, "under-private-root", "localhost", private)}
