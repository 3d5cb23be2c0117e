"""The TLS tests' own certificates, made at test time with Debian's openssl:
a CA the test prefix is told to trust, a server certificate from it for
"localhost", one from it for another name, and one for "localhost" from a
CA nobody trusts."""
import os
import subprocess


def _openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


def _ca(folder, name):
    key, cert = os.path.join(folder, name + ".key"), os.path.join(folder, name + ".pem")
    _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
             "-subj", "/CN=Ravelgate test CA " + name, "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    return key, cert


def _server(folder, name, host, ca):
    key, csr, cert = (os.path.join(folder, name + ext) for ext in (".key", ".csr", ".pem"))
    ext = os.path.join(folder, name + ".ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n" % host)
    _openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=" + host)
    _openssl("x509", "-req", "-in", csr, "-CA", ca[1], "-CAkey", ca[0], "-CAcreateserial", "-out", cert,
             "-days", "2", "-extfile", ext)
    return cert, key


def make(folder):
    """{"ca_der": path, "good"|"other_name"|"unknown_ca": (cert, key)}"""
    os.makedirs(folder, exist_ok=True)
    trusted = _ca(folder, "trusted")
    untrusted = _ca(folder, "untrusted")
    der = os.path.join(folder, "trusted.der")
    _openssl("x509", "-in", trusted[1], "-outform", "DER", "-out", der)
    return {"ca_der": der,
            "good": _server(folder, "good", "localhost", trusted),
            "other_name": _server(folder, "other-name", "mail.other.test", trusted),
            "unknown_ca": _server(folder, "unknown-ca", "localhost", untrusted)}
