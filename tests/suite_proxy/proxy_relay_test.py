#!/usr/bin/env python3
"""ravelproxy.exe relaying to aiosmtpd on loopback through its relay
workers: an upstream that offers PIPELINING gets each envelope in one
write and every recipient of it, and one refused recipient still refuses
the whole message; clients at once each get their message delivered once
and are told 250 only once it was; an upstream slow over one message does
not hold another client's; --stop while a message is under way still
answers it; what a client sends or does after its data while its message
is under way is answered after it, in order, and a client that left with
nothing more is not sent for. --query-only throughout: every message is judged, and what
would be stopped still goes, so that delivery can be counted.

    usage: proxy_relay_test.py SOURCE_DIR BUILD_DIR
"""
import os
import smtplib
import subprocess
import sys
import threading

import proxy_harness as harness
from proxy_harness import check, mail, send, wait_for


def relaying_proxy(build, prefix, out, upstream, *options):
    return harness.Proxy(build, prefix, out, "--upstream", "127.0.0.1:%d" % upstream.port, "--allow-plain-upstream",
                         "--query-only", *options)


def delivered(upstream, marker):
    return sum(data.count(marker) for _, data in upstream.received())


def pipelined_envelopes(build, prefix, out):
    upstream = harness.Upstream(os.path.join(out + "-upstream", "pipelined"), refuse="nobody@example.net",
                                extra=["--pipelining"])
    proxy = relaying_proxy(build, prefix, out, upstream)
    try:
        # In order on one client: a refusal in the middle of a pipelined
        # envelope must leave the upstream session in step for the next.
        cases = [
            (["one@example.net", "two@example.net", "three@example.net"], "250"),
            (["one@example.net", "nobody@example.net", "three@example.net"], "550 5.1.1 No such user here"),
            (["nobody@example.net"], "550 5.1.1 No such user here"),
            (["four@example.net"], "250"),
        ]
        for number, (recipients, expected) in enumerate(cases):
            marker = b"pipelined-%d." % number
            told = send(proxy.port, "me@example.org", recipients,
                        mail("Envelope %d" % number, marker.decode() + "\r\n"))
            check(told.startswith(expected), "case %d (%r) was told %r" % (number, recipients, told))
            got = [(envelope, data) for envelope, data in upstream.received() if marker in data]
            if expected == "250":
                check(len(got) == 1 and got[0][0] == ["me@example.org"] + recipients,
                      "case %d: the upstream got %r" % (number, [e for e, _ in got]))
            else:
                check(not got, "case %d: a message with a refused recipient was delivered" % number)
        pipelined = [open(p).read().strip() for p in sorted(
            os.path.join(upstream.folder, n) for n in os.listdir(upstream.folder) if n.endswith(".pipelined"))]
        check(pipelined == ["yes", "yes"], "the delivered envelopes were pipelined: %r" % pipelined)
        check(len(set(upstream.peers())) == 1, "the upstream saw sessions %r" % upstream.peers())
    finally:
        proxy.stop()
        upstream.stop()
    return proxy.text()


def clients_at_once(build, prefix, out):
    """More clients than workers, at once: each message delivered once, and
    each client's 250 comes only once the upstream holds its message."""
    upstream = harness.Upstream(os.path.join(out + "-upstream", "crowd"), extra=["--pipelining"])
    proxy = relaying_proxy(build, prefix, out, upstream, "--relay-workers", "3")
    replies = {}
    held_at_reply = {}

    def one(i):
        marker = b"crowd-%d." % i
        replies[i] = send(proxy.port, "me@example.org", ["crowd%d@example.net" % i],
                          mail("Note %d" % i, marker.decode() + "\r\n"))
        held_at_reply[i] = delivered(upstream, marker)

    try:
        threads = [threading.Thread(target=one, args=(i,)) for i in range(12)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        for i in range(12):
            check(replies.get(i) == "250" and held_at_reply.get(i) == 1,
                  "client %d was told %r when the upstream held %r copies" % (i, replies.get(i), held_at_reply.get(i)))
            check(delivered(upstream, b"crowd-%d." % i) == 1,
                  "message %d was delivered %d times" % (i, delivered(upstream, b"crowd-%d." % i)))
    finally:
        proxy.stop()
        upstream.stop()
    return proxy.text()


def slow_upstream_transaction(build, prefix, out):
    """While the upstream takes its time over one client's recipient, another
    client's message is judged, delivered and answered; then the slow one
    is. --stop while a slow one is under way: it is still answered, once."""
    folder = os.path.join(out + "-upstream", "slow")
    upstream = harness.Upstream(folder, extra=["--slow-recipient", "slow@example.net", "6"])
    proxy = relaying_proxy(build, prefix, out, upstream)
    begun = os.path.join(folder, "slow-begun")
    slow_told = {}

    def slow(name):
        slow_told[name] = send(proxy.port, "slow@example.org", ["slow@example.net"],
                               mail("Slow %s" % name, "slow-%s.\r\n" % name))

    try:
        slow_client = threading.Thread(target=slow, args=("first",))
        slow_client.start()
        if check(wait_for(lambda: os.path.exists(begun), 30), "the slow recipient never reached the upstream"):
            told = send(proxy.port, "fast@example.org", ["fast@example.net"], mail("Fast", "fast-one.\r\n"))
            slow_then = delivered(upstream, b"slow-first.")
            check(told == "250" and delivered(upstream, b"fast-one.") == 1 and slow_then == 0,
                  "the fast client was told %r with the slow message delivered %d times" % (told, slow_then))
        slow_client.join(90)
        check(slow_told.get("first") == "250" and delivered(upstream, b"slow-first.") == 1,
              "the slow client was told %r" % slow_told.get("first"))
        # The log's lines come in the order the messages were answered.
        senders = [line.split(" from <", 1)[1].split(">", 1)[0]
                   for line in proxy.text().splitlines() if " verdict " in line and " from <" in line]
        check(senders == ["fast@example.org", "slow@example.org"], "the log's order: %r" % senders)

        os.remove(begun)
        stopped_client = threading.Thread(target=slow, args=("stopped",))
        stopped_client.start()
        if check(wait_for(lambda: os.path.exists(begun), 30), "the second slow recipient never reached the upstream"):
            stop = subprocess.run([os.path.join(build, "wine-run"), os.path.join(build, "bin", "ravelproxy.exe"),
                                   "--stop"], env=proxy.env, stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=120)
            check(stop.returncode == 0, "--stop ended with %d: %r" % (stop.returncode, stop.stdout))
        stopped_client.join(90)
        check(slow_told.get("stopped") == "250" and delivered(upstream, b"slow-stopped.") == 1,
              "the message under way at --stop was told %r and delivered %d times"
              % (slow_told.get("stopped"), delivered(upstream, b"slow-stopped.")))
    finally:
        proxy.stop()
        upstream.stop()
    return proxy.text()


def client_after_its_data(build, prefix, out):
    """What a client does after its data while its message is under way (the
    upstream takes its time over the recipient): commands sent then are
    answered after the message, in order; a client that sent a command and
    closed was still there by the system's account, so its message goes;
    one that closed with nothing more is gone, so its message does not."""
    folder = os.path.join(out + "-upstream", "after-data")
    upstream = harness.Upstream(folder, extra=["--slow-recipient", "slow@example.net", "2"])
    proxy = relaying_proxy(build, prefix, out, upstream)
    begun = os.path.join(folder, "slow-begun")
    # name, what the client sends once the message is under way, whether it
    # then closes, how often the message is delivered
    cases = [
        ("commands", b"RSET\r\nNOOP\r\n", False, 1),
        ("quit-then-close", b"QUIT\r\n", True, 1),
        ("close", b"", True, 0),
    ]
    try:
        for name, after, closes, expected in cases:
            if os.path.exists(begun):
                os.remove(begun)
            sender = "%s@example.org" % name
            marker = ("after-data-%s." % name).encode()
            client = smtplib.SMTP("127.0.0.1", proxy.port, timeout=60)
            client.login(*proxy.login)
            client.mail(sender)
            client.rcpt("slow@example.net")
            code, _ = client.docmd("DATA")
            check(code == 354, "%s: DATA was told %d" % (name, code))
            client.sock.sendall(mail("After data", marker.decode() + "\r\n") + b".\r\n")
            check(wait_for(lambda: os.path.exists(begun), 30), "%s: the recipient never reached the upstream" % name)
            client.sock.sendall(after)
            if closes:
                client.close()
                logged = lambda: any(" from <%s>" % sender in line and " verdict " in line
                                     for line in proxy.text().splitlines())
                check(wait_for(logged, 60), "%s: the message was never answered" % name)
            else:
                told = [client.getreply()[0] for _ in range(3)]
                check(told == [250, 250, 250], "%s: the message, RSET and NOOP were told %r" % (name, told))
                client.quit()
            check(delivered(upstream, marker) == expected,
                  "%s: delivered %d times" % (name, delivered(upstream, marker)))
        gone = [line for line in proxy.text().splitlines() if " from <close@example.org>" in line]
        check(len(gone) == 1 and "client gone" in gone[0], "the closed client's message was logged %r" % gone)
    finally:
        proxy.stop()
        upstream.stop()
    return proxy.text()


def main():
    source, build = sys.argv[1], sys.argv[2]
    prefix = os.path.join(build, "relay-test-wineprefix")
    out = os.path.join(build, "relay-test")
    log = ""
    for each in (pipelined_envelopes, clients_at_once, slow_upstream_transaction, client_after_its_data):
        harness.prepare_prefix(source, build, prefix)
        log += each(build, prefix, out)
    if harness.failures:
        print(log)
        print("FAILED:\n  " + "\n  ".join(harness.failures))
        return 1
    print("every message went upstream once, whole, and was answered only then")
    return 0


if __name__ == "__main__":
    sys.exit(main())
