#!/usr/bin/env python3
"""ravelproxy.exe's TLS toward its upstream, under Wine in a prefix of its
own: the protocol versions it refuses and takes, the weak signatures it
refuses in the server's chain, upstreams given as IP addresses, and how it
ends a session. The upstream is aiosmtpd (Debian's Python and OpenSSL),
bounded to the versions or serving the certificates a case names, or
openssl s_server where the upstream must say how the proxy closed. Each
case sends one message with smtplib and checks what the client was told,
what the upstream received, and what the proxy's log says.

    usage: proxy_tls_test.py SOURCE_DIR BUILD_DIR
"""
import os
import re
import subprocess
import sys
import time

import proxy_harness as harness
from proxy_harness import check


def speaking_only(version):
    # Debian's OpenSSL speaks TLS 1.0 and 1.1 only at security level 0.
    return ["--tls-min-version", version, "--tls-max-version", version, "--security-level", "0"]


# The signatures this OpenSSL loads only at security level 0.
WEAK = ["--security-level", "0"]
TEMPORARY = r"451 4\.(4\.1|7\.\d+) "
CERTIFICATE = r"451 4\.7\.5 "
# How the proxy names a refusal of the package: its name and code, then why.
SCHANNEL = r"SEC_E_[A-Z_]+ 0x8009[0-9A-F]{4}: "

CASES = [
    # (name, certificate, fixture options, upstream host, proxy options,
    #  the client is told (pattern), delivered, the log line says (pattern))
    ("TLS 1.0 only", "good", speaking_only("1.0"), "localhost", [], TEMPORARY, False, SCHANNEL),
    ("TLS 1.1 only", "good", speaking_only("1.1"), "localhost", [], TEMPORARY, False, SCHANNEL),
    # The upstream client passes no handshake reason on from implicit TLS
    # to the log; the reply and the delivery show the refusal.
    ("TLS 1.0 only, implicit TLS", "good", speaking_only("1.0"), "localhost", ["--implicit-tls"], TEMPORARY,
     False, None),
    ("TLS 1.2 only", "good", speaking_only("1.2"), "localhost", [], "250", True, None),
    ("TLS 1.2 or later, implicit TLS", "good", ["--tls-min-version", "1.2"], "localhost", ["--implicit-tls"], "250",
     True, None),
    ("MD5-signed leaf", "md5_leaf", WEAK, "localhost", [], CERTIFICATE, False, r"MD5"),
    ("SHA-1-signed leaf", "sha1_leaf", WEAK, "localhost", [], CERTIFICATE, False, r"SHA-1"),
    ("SHA-1-signed leaf, a line break in its name", "sha1_odd_name", WEAK, "localhost", [], CERTIFICATE, False,
     r"X-Injected: yes.*SHA-1"),
    ("SHA-1-signed intermediate", "under_sha1_intermediate", WEAK, "localhost", [], CERTIFICATE, False,
     r"SHA-1.*intermediate|intermediate.*SHA-1"),
    ("root that signed itself with SHA-1", "under_sha1_root", WEAK, "localhost", [], "250", True, None),
    ("IPv4 address named", "ipv4", [], "127.0.0.1", [], "250", True, None),
    ("IPv6 address named", "ipv6", ["--listen", "::1"], "::1", [], "250", True, None),
    ("IPv4 address named, implicit TLS", "ipv4", [], "127.0.0.1", ["--implicit-tls"], "250", True, None),
    ("DNS name only, for an address", "good", [], "127.0.0.1", [], CERTIFICATE, False, r"127\.0\.0\.1"),
    ("another address", "other_ip", [], "127.0.0.1", [], CERTIFICATE, False, r"127\.0\.0\.1"),
    ("the address as a DNS name", "ip_as_dns", [], "127.0.0.1", [], CERTIFICATE, False, r"127\.0\.0\.1"),
    ("an address only, for a DNS name", "ipv4", [], "localhost", [], CERTIFICATE, False, r"localhost"),
]


def log_lines(proxy):
    """The log file's lines. Each starts with its time: one that does not is
    the rest of a line that a CR LF inside it broke."""
    path = os.path.join(proxy.out, "log", "proxy.log")
    data = open(path, "rb").read() if os.path.exists(path) else b""
    lines = data.split(b"\r\n")
    check(lines[-1] == b"", "the log does not end with a line end: %r" % data[-80:])
    for line in lines[:-1]:
        check(b"\r" not in line and b"\n" not in line, "a CR or LF inside a log line: %r" % line)
        check(re.match(rb"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d ", line), "a log line without its time: %r" % line)
    return [line.decode("utf-8", "replace") for line in lines[:-1]]


def tls_upstreams(build, prefix, out, certificates, options):
    log = ""
    for number, (name, certificate, fixture, host, extra, told_pattern, delivered, reason) in enumerate(CASES):
        tls = "--implicit-tls" if "--implicit-tls" in extra else "--starttls"
        upstream = harness.Upstream(os.path.join(out + "-upstream", "case%d" % number),
                                    extra=[tls, *certificates[certificate], *fixture])
        proxy = harness.Proxy(build, prefix, out, "--upstream", "%s:%d" % (host, upstream.port), *extra, *options)
        try:
            # Dots, 8-bit text and more than one TLS record's worth.
            message = harness.mail("TLS case %d" % number, ".first line %d\r\ncaf\xe9 %s\r\n" % (number, name) +
                                   ("%d" % (number % 10) * 76 + "\r\n") * 400)
            told = harness.send(proxy.port, "me@example.org", ["tls@example.net"], message,
                                mail_options=["BODY=8BITMIME"])
            check(re.match(told_pattern, told), "%s: the client was told %r" % (name, told))
            got = [d for _, d in upstream.received()]
            check(got == ([message] if delivered else []), "%s: the upstream got %d messages%s" % (
                name, len(got), "" if not got or got == [message] else ", not as sent"))
        finally:
            proxy.stop()
            upstream.stop()
        lines = [line for line in log_lines(proxy) if " verdict " in line]
        if check(len(lines) == 1, "%s: the log holds %d lines for the message" % (name, len(lines))) and reason:
            check(re.search(reason, lines[0].split(' upstream said "', 1)[-1]),
                  "%s: the log does not say why: %r" % (name, lines[0]))
        log += proxy.text()
    return log


def closed_with_close_notify(build, prefix, out, certificates, options):
    """The proxy ends the session it refused a message on: QUIT, then TLS's
    close_notify, which openssl s_server reports as DONE (a close without
    one is an ERROR, "unexpected eof"). s_server answers from a script: the
    greeting, EHLO, the envelope, a refusal of the data, QUIT."""
    script = b"".join(line + b"\r\n" for line in (
        b"220 upstream ready", b"250 upstream", b"250 2.1.0 sender", b"250 2.1.5 recipient", b"354 go on",
        b"554 5.6.0 not this one", b"221 2.0.0 bye"))
    cert, key = certificates["good"]
    server = subprocess.Popen(["openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert, "-key", key,
                               "-naccept", "1"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
    said, errors = b"", b""
    proxy = None
    try:
        # Written now, sent once the proxy's handshake is done; stdin stays
        # open, as its end would make s_server close first.
        server.stdin.write(script)
        server.stdin.flush()
        port, lines = None, []
        while port is None and len(lines) < 5:
            lines.append(server.stdout.readline())
            port = re.match(rb"ACCEPT 127\.0\.0\.1:(\d+)", lines[-1])
        if not check(port, "openssl s_server did not start: %r" % lines):
            return ""
        proxy = harness.Proxy(build, prefix, out, "--upstream", "localhost:%s" % port.group(1).decode(),
                              "--implicit-tls", *options)
        message = harness.mail("Closed", "closed with close_notify\r\n")
        told = harness.send(proxy.port, "me@example.org", ["close@example.net"], message)
        check(told.startswith("554 5.6.0 not this one"), "close_notify: the client was told %r" % told)
        try:
            said, errors = server.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            server.kill()
            said, errors = server.communicate()
    finally:
        if proxy:
            proxy.stop()
        if server.poll() is None:
            server.kill()
            server.wait()
    check(b"QUIT\r\n" in said, "close_notify: the proxy did not say QUIT first: %r" % said[-200:])
    check(b"\nDONE\n" in said and b"\nERROR\n" not in said and b"unexpected eof" not in errors,
          "close_notify: the upstream saw no clean close: %r %r" % (said[-120:], errors[-200:]))
    return proxy.text() if proxy else ""


def idle_closed_tls_session(build, prefix, out, certificates, options):
    """The upstream ends a kept TLS session while it is idle (its own
    close_notify): the next message goes on a new session."""
    upstream = harness.Upstream(os.path.join(out + "-upstream", "idle"),
                                extra=["--starttls", *certificates["good"], "--idle-timeout", "2"])
    proxy = harness.Proxy(build, prefix, out, "--upstream", "localhost:%d" % upstream.port, *options)
    try:
        first = harness.mail("Before the pause", "first\r\n")
        second = harness.mail("After the pause", "second\r\n")
        told = [harness.send(proxy.port, "me@example.org", ["idle@example.net"], first)]
        time.sleep(5)
        told.append(harness.send(proxy.port, "me@example.org", ["idle@example.net"], second))
        check(told == ["250", "250"], "after the upstream closed the idle TLS session the client was told %r" % told)
        check([d for _, d in upstream.received()] == [first, second] and len(set(upstream.peers())) == 2,
              "the idle-closed TLS session: the upstream got %d messages on sessions %r" %
              (len(upstream.received()), upstream.peers()))
    finally:
        proxy.stop()
        upstream.stop()
    return proxy.text()


def root_trusted_while_running(build, prefix, out, certificates, options):
    """A private authority trusted with --trust-root while the proxy runs:
    the message before is refused for its certificate, the one after goes,
    without a restart."""
    upstream = harness.Upstream(os.path.join(out + "-upstream", "private-root"),
                                extra=["--starttls", *certificates["under_private_root"]])
    proxy = harness.Proxy(build, prefix, out, "--upstream", "localhost:%d" % upstream.port, *options)
    try:
        before = harness.mail("Before the root", "before\r\n")
        after = harness.mail("After the root", "after\r\n")
        told = [harness.send(proxy.port, "me@example.org", ["private@example.net"], before)]
        root = "Z:" + certificates["private_root_pem"].replace("/", "\\")
        trusted = subprocess.run([os.path.join(build, "wine-run"), os.path.join(build, "bin", "ravelproxy.exe"),
                                  "--trust-root", root], env=dict(os.environ, RAVELGATE_WINEPREFIX=prefix),
                                 capture_output=True, timeout=120)
        check(trusted.returncode == 0 and b"Ravelgate test CA private" in trusted.stdout,
              "--trust-root: %r %r" % (trusted.stdout[-300:], trusted.stderr[-300:]))
        told.append(harness.send(proxy.port, "me@example.org", ["private@example.net"], after))
        check(re.match(CERTIFICATE, told[0]) and told[1] == "250",
              "a root trusted while the proxy ran: the client was told %r" % told)
        check([d for _, d in upstream.received()] == [after],
              "a root trusted while the proxy ran: the upstream got %d messages" % len(upstream.received()))
    finally:
        proxy.stop()
        upstream.stop()
    return proxy.text()


def proxy_options(build, prefix):
    """--no-client-auth where this proxy knows it: these clients do not sign in."""
    shown = subprocess.run([os.path.join(build, "wine-run"), os.path.join(build, "bin", "ravelproxy.exe"), "--help"],
                           env=dict(os.environ, RAVELGATE_WINEPREFIX=prefix), capture_output=True, timeout=120)
    return ["--no-client-auth"] if b"--no-client-auth" in shown.stdout + shown.stderr else []


def main():
    source, build = sys.argv[1], sys.argv[2]
    prefix = os.path.join(build, "proxy-tls-test-wineprefix")
    out = os.path.join(build, "proxy-tls-test")
    certificates = harness.prepare_prefix(source, build, prefix)
    # A second trusted root, for the case of a root's own SHA-1 signature.
    root = "Z:" + certificates["sha1_root_der"].replace("/", "\\")
    trusted = subprocess.run([os.path.join(build, "wine-run"), "trust_test_root.exe", root],
                             env=dict(os.environ, RAVELGATE_WINEPREFIX=prefix), cwd=os.path.join(build, "bin"),
                             capture_output=True, timeout=120)
    check(trusted.returncode == 0, "trusting the SHA-1 test root: %r" % trusted.stderr[-300:])
    options = proxy_options(build, prefix)
    log = tls_upstreams(build, prefix, out, certificates, options)
    log += closed_with_close_notify(build, prefix, out, certificates, options)
    log += idle_closed_tls_session(build, prefix, out, certificates, options)
    log += root_trusted_while_running(build, prefix, out, certificates, options)
    failures = harness.failures
    if failures:
        print(log)
        print("FAILED:\n  " + "\n  ".join(failures))
        return 1
    print("each upstream was refused or used as its TLS deserves")
    return 0


if __name__ == "__main__":
    sys.exit(main())
