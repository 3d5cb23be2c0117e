#!/usr/bin/env python3
"""How ravelproxy.exe meets its upstream, under Wine in a prefix of its own
with the real module: plain, over STARTTLS or implicit TLS with the
certificate each case shows, with AUTH and the credentials kept by
--set-credentials, and never with the credentials in the clear, even when
a plain upstream is allowed. The upstream is the aiosmtpd fixture; smtplib
sends; the test checks what the client was told and what the upstream
received.

    usage: proxy_upstream_login_test.py SOURCE_DIR BUILD_DIR
"""
import base64
import os
import subprocess
import sys

from proxy_harness import (Proxy, Upstream, check, failures, mail, prepare_prefix,
                           send, set_credentials)


def tls_upstreams(build, prefix, out, certificates):
    """Each way of meeting the upstream, with the certificate it shows:
    what the client is told and whether the upstream got the message."""
    cases = [
        # (name, fixture options, proxy options, the client is told, delivered)
        ("STARTTLS, trusted", ["--starttls", *certificates["good"]], [], "250", True),
        ("implicit TLS, trusted", ["--implicit-tls", *certificates["good"]], ["--implicit-tls"], "250", True),
        ("STARTTLS, another name", ["--starttls", *certificates["other_name"]], [], "451 4.7.5", False),
        ("STARTTLS, unknown CA", ["--starttls", *certificates["unknown_ca"]], [], "451 4.7.5", False),
        ("implicit TLS, unknown CA", ["--implicit-tls", *certificates["unknown_ca"]], ["--implicit-tls"],
         "451 4.7.5", False),
        ("no STARTTLS offered", [], [], "451 4.7.10", False),
    ]
    log = ""
    for number, (name, fixture, options, expected, delivered) in enumerate(cases):
        upstream = Upstream(os.path.join(out + "-upstream", "tls%d" % number), extra=fixture)
        proxy = Proxy(build, prefix, out, "--upstream", "localhost:%d" % upstream.port, *options)
        try:
            # Text that only this case sends, with dots and 8-bit bytes to carry through TLS,
            # longer than one TLS record.
            message = mail("Minutes %d" % number, ".first line %d\r\ncaf\xe9 %s\r\n" % (number, name) +
                           ("%d" % number * 76 + "\r\n") * 500)
            told = send(proxy.port, "me@example.org", ["tls@example.net"], message, mail_options=["BODY=8BITMIME"])
            check(told.startswith(expected), "%s: the client was told %r" % (name, told))
            got = [d for _, d in upstream.received()]
            check(got == ([message] if delivered else []), "%s: the upstream got %r" % (name, got))
        finally:
            proxy.stop()
            upstream.stop()
        log += proxy.text()
    return log


def authenticated_upstream(build, prefix, out, certificates):
    """AUTH towards an upstream that asks for it, over STARTTLS: the right
    credentials let the message through, wrong ones get the upstream's
    refusal; the password is never kept or logged in the clear."""
    password = "s3cret-Pass!"
    cases = [
        # (mechanism offered, typed, the client is told, delivered)
        ("PLAIN", "alice\n%s\n" % password, "250", True),
        ("LOGIN", "alice\n%s\n" % password, "250", True),
        ("PLAIN", "alice\nnot-the-password\n", "535 5.7.8", False),
        ("LOGIN", "alice\nnot-the-password\n", "535 5.7.8", False),
    ]
    log = ""
    for number, (mechanism, typed, expected, delivered) in enumerate(cases):
        upstream = Upstream(os.path.join(out + "-upstream", "auth%d" % number),
                            extra=["--starttls", *certificates["good"], "--auth", "alice:" + password,
                                   "--only-mechanism", mechanism])
        name = "localhost:%d" % upstream.port
        try:
            done = set_credentials(build, prefix, name, typed)
            check(done.returncode == 0, "--set-credentials failed: %r" % done.stderr[-300:])
            kept = subprocess.run([os.path.join(build, "wine-run"), "reg", "query",
                                   "HKCU\\Software\\Ravelgate\\Proxy\\Upstream credentials"],
                                  env=dict(os.environ, RAVELGATE_WINEPREFIX=prefix), capture_output=True,
                                  timeout=120).stdout.decode("latin-1")
            check(name in kept, "no credentials kept for %s: %r" % (name, kept))
            secret = typed.split("\n")[1]
            check(secret.encode().hex().upper() not in kept.upper() and secret not in kept,
                  "the password is kept in the clear")
            proxy = Proxy(build, prefix, out, "--upstream", name)
            try:
                message = mail("Signed in %d" % number, "with credentials %d\r\n" % number)
                told = send(proxy.port, "me@example.org", ["auth@example.net"], message)
                check(told.startswith(expected), "AUTH %s case %d: the client was told %r" % (mechanism, number, told))
                got = [d for _, d in upstream.received()]
                check(got == ([message] if delivered else []), "AUTH case %d: the upstream got %r" % (number, got))
            finally:
                proxy.stop()
            log += proxy.text()
            check(password not in log and "not-the-password" not in log, "a password is in the log")
        finally:
            upstream.stop()
    return log


def no_credentials_in_the_clear(build, prefix, out):
    """--allow-plain-upstream lets messages go in the clear, never the
    credentials: to an upstream without TLS that offers AUTH, a client that
    signed in is told to try later (451 4.7.10) and nothing is sent; the
    upstream sees no AUTH command and no form of the password."""
    password = "pl4in-Secret!"
    folder = os.path.join(out + "-upstream", "plain-auth")
    record = os.path.join(folder, "received")
    upstream = Upstream(folder, extra=["--auth", "alice:" + password, "--record-received", record])
    name = "localhost:%d" % upstream.port
    try:
        done = set_credentials(build, prefix, name, "alice\n%s\n" % password)
        check(done.returncode == 0, "--set-credentials failed: %r" % done.stderr[-300:])
        proxy = Proxy(build, prefix, out, "--upstream", name, "--allow-plain-upstream")
        try:
            message = mail("Plain upstream", "no login without TLS\r\n")
            told = send(proxy.port, "me@example.org", ["plain@example.net"], message)
            check(told.startswith("451 4.7.10"), "with credentials and a plain upstream the client was told %r" % told)
            check(not upstream.received(), "the plain upstream got %r" % upstream.received())
        finally:
            proxy.stop()
        received = open(record, "rb").read() if os.path.exists(record) else b""
        check(b"EHLO" in received, "the plain upstream was never greeted: %r" % received[:200])
        secrets = [password.encode(), base64.b64encode(password.encode()),
                   base64.b64encode(b"\0alice\0" + password.encode())]
        check(b"AUTH" not in received.upper() and not any(s in received for s in secrets),
              "the plain upstream was sent the credentials: %r" % received)
        check(password not in proxy.text() and password not in proxy.log_file(), "the password is in the log")
        # Its start says so too: plain is allowed, signing in is not.
        check("upstream %s (STARTTLS, or plain to a server that offers none), signing in with the kept "
              "credentials over TLS only" % name in proxy.text(), "the start line does not say how it goes upstream")
        return proxy.text()
    finally:
        upstream.stop()


def main():
    source, build = sys.argv[1], sys.argv[2]
    prefix = os.path.join(build, "proxy-upstream-test-wineprefix")
    out = os.path.join(build, "proxy-upstream-test")
    certificates = prepare_prefix(source, build, prefix)
    log = tls_upstreams(build, prefix, out, certificates)
    log += authenticated_upstream(build, prefix, out, certificates)
    log += no_credentials_in_the_clear(build, prefix, out)
    check("Lunch" not in log and "Hello" not in log, "the log holds a subject or a body")
    if failures:
        print(log)
        print("FAILED:\n  " + "\n  ".join(failures))
        return 1
    print("every upstream was met as its case asks; no credentials went in the clear")
    return 0


if __name__ == "__main__":
    sys.exit(main())
