#!/usr/bin/env python3
"""ravelproxy.exe relaying to aiosmtpd on loopback through its relay
workers: an upstream that offers PIPELINING gets each envelope in one
write and every recipient of it, and one refused recipient still refuses
the whole message; clients at once each get their message delivered once
and are told 250 only once it was; an upstream slow over one message does
not hold another client's; --stop while a message is under way still
answers it. --query-only throughout: every message is judged, and what
would be stopped still goes, so that delivery can be counted.

    usage: proxy_relay_test.py SOURCE_DIR BUILD_DIR
"""
import os
import subprocess
import sys
import threading
import time

import proxy_harness as harness
from proxy_harness import check, mail, send


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return condition()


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


def main():
    source, build = sys.argv[1], sys.argv[2]
    prefix = os.path.join(build, "relay-test-wineprefix")
    out = os.path.join(build, "relay-test")
    log = ""
    for each in (pipelined_envelopes, clients_at_once, slow_upstream_transaction):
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
