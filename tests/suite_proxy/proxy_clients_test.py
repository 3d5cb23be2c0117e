#!/usr/bin/env python3
"""ravelproxy.exe under Wine with the real Tolvaran.dll and the reference
settings store, in a prefix of its own, with automatic clean on so that no
one has to click. Real clients send through it: Python's smtplib, swaks,
msmtp and curl. On its embedded default (no upstream) it keeps what may go
in the outbox and what it stops in the quarantine; with aiosmtpd as its
upstream it relays. The test checks what was kept or received, byte for
byte where it matters, and what each client was told. How it meets its
upstream over TLS and with a login is proxy_upstream_login_test.py's.

    usage: proxy_clients_test.py SOURCE_DIR BUILD_DIR
"""
import os
import re
import socket
import subprocess
import sys
import threading
import time

from proxy_harness import (LOGINS, Proxy, Upstream, check, failures, mail, prepare_prefix,
                           send, send_with)


def judged_messages(proxy):
    port = proxy.port
    # An ordinary message, with a dot-stuffed line and 8-bit text.
    body = "Hello,\r\n.a line that starts with a dot\r\n..two dots\r\ncaf\xe9\r\n"
    told = send(port, "me@example.org", ["a@example.net"], mail("Lunch", body),
                mail_options=["BODY=8BITMIME"])
    check(told == "250", "the ordinary message was told %r" % told)
    outbox = proxy.kept("outbox")
    if check(len(outbox) == 1, "outbox holds %d messages after the first" % len(outbox)):
        kept = outbox[0]
        check(kept.startswith(b"X-Ravelgate-Envelope-From: <me@example.org>\r\n"
                              b"X-Ravelgate-Envelope-To: <a@example.net>\r\n"
                              b"X-Ravelgate-Arrived: "), "the outbox file's envelope: %r" % kept[:120])
        check(kept.endswith(mail("Lunch", body)), "the message was changed on the way: %r" % kept[-120:])

    # A burst of similar messages: the first after a pause goes, the later ones are refused.
    time.sleep(4)
    burst = [send(port, "me@example.org", ["friend%d@example.net" % i], mail("Re: your document", "See it.\r\n"))
             for i in range(3)]
    check(burst[0] == "250", "the burst's first was told %r" % burst[0])
    for told in burst[1:]:
        check(told.startswith("554 5.7.1 Refused: this message looks like it was sent by a mass-mailing worm"),
              "a later burst message was told %r" % told)
        # The reason, in the module's own numbers and without a word of the message.
        # Back to back under this prefix's "at most 1 within 3 s": the send rate fires first.
        check(re.search(r"\(send rate: the \d+(st|nd|rd|th) e-mail (within \d+ s|in the same second) "
                        r"\(at most 1 within 3 s\)\)$", told),
              "a later burst message was not told why: %r" % told)
    quarantine = proxy.kept("quarantine")
    check(len(quarantine) == 2, "quarantine holds %d messages after the burst" % len(quarantine))
    check(len(proxy.kept("outbox")) == 2, "a refused message went to the outbox")

    # Twelve Bcc recipients, named only in the envelope.
    time.sleep(4)
    told = send(port, "me@example.org", ["bcc%d@example.net" % i for i in range(12)],
                mail("Party", "Come along!\r\n"))
    check(told.startswith("554 5.7.1") and told.endswith("(too many recipients: 12 (10 or more stops))"),
          "twelve Bcc recipients were told %r" % told)
    quarantine = proxy.kept("quarantine")
    check(len(quarantine) == 3 and quarantine[-1].count(b"X-Ravelgate-Envelope-To: ") == 12,
          "the Bcc message was not kept with its twelve recipients")


def limits_and_clients(proxy):
    port = proxy.port
    # swaks sends MAIL, RCPT, DATA in one write and reads the replies after.
    time.sleep(4)
    user, password = LOGINS[port]
    result = subprocess.run(["swaks", "--server", "127.0.0.1", "--port", str(port), "--auth", "PLAIN",
                             "--auth-user", user, "--auth-password", password, "--from", "me@example.org",
                             "--to", "p1@example.net,p2@example.net", "--pipeline", "--header", "Subject: piped",
                             "--body", "pipelined\n", "--timeout", "60"],
                            capture_output=True, text=True, timeout=120)
    check(result.returncode == 0, "swaks --pipeline failed:\n" + result.stdout[-2000:] + result.stderr[-500:])
    check("PIPELINING" in result.stdout, "PIPELINING was not advertised to swaks")
    check(any(b"Subject: piped" in m for m in proxy.kept("outbox")), "the pipelined message is not in the outbox")

    # Just under and just over the advertised size (the proxy runs with --max-size 4000).
    time.sleep(4)
    under = send(port, "me@example.org", ["s@example.net"], mail("Small", ("u" * 70 + "\r\n") * 40))
    over = send(port, "me@example.org", ["s@example.net"], mail("Big", ("o" * 70 + "\r\n") * 70))
    check(under == "250", "a message under the size was told %r" % under)
    check(over.startswith("552"), "a message over the size was told %r" % over)

    # A client that vanishes mid-DATA: nothing is kept, nothing is judged.
    before = len(proxy.kept("outbox")) + len(proxy.kept("quarantine"))
    lines_before = proxy.text().count(" verdict ")
    with socket.create_connection(("127.0.0.1", port), timeout=30) as raw:
        raw.recv(512)
        raw.sendall(b"EHLO c\r\nMAIL FROM:<me@example.org>\r\nRCPT TO:<g@example.net>\r\nDATA\r\n")
        time.sleep(0.5)
        raw.sendall(b"Subject: cut\r\n\r\nhalf a mess")
    time.sleep(2)
    check(len(proxy.kept("outbox")) + len(proxy.kept("quarantine")) == before, "a half message was kept")
    check(proxy.text().count(" verdict ") == lines_before, "a half message was judged")

    # Many connections held open at once: each gets a greeting or "too many
    # sessions"; past the bound, the one idle longest makes room for the
    # newcomer, so no more than 100 stay open; once they are gone, the next
    # client is served as before.
    crowd = []
    try:
        for _ in range(300):
            crowd.append(socket.create_connection(("127.0.0.1", port), timeout=30))
        time.sleep(2)
        told = []
        for c in crowd:
            c.settimeout(0.2)
            got = b""
            try:
                while len(got) < 512:
                    part = c.recv(512)
                    if not part:
                        break
                    got += part
            except OSError:
                pass
            told.append(got)
    finally:
        for c in crowd:
            c.close()
    kinds = ["open" if t.startswith(b"220") and b"421" not in t else "closed" if b"421 4.3.2" in t else repr(t[:40])
             for t in told]
    check(set(kinds) <= {"open", "closed"} and 0 < kinds.count("open") <= 100,
          "the crowd was answered %r" % {k: kinds.count(k) for k in set(kinds)})
    time.sleep(4)
    told = send(port, "me@example.org", ["crowd@example.net"], mail("After a crowd", "Still here.\r\n"))
    check(told == "250", "the client after the crowd was told %r" % told)

    # 50 clients at once, each message either kept once or refused, none lost or doubled.
    replies = {}

    def one(i):
        replies[i] = send(port, "me@example.org", ["many%d@example.net" % i],
                          mail("Note %d" % i, "Number %d, unique-%d.\r\n" % (i, i)))

    threads = [threading.Thread(target=one, args=(i,)) for i in range(50)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    kept = proxy.kept("outbox") + proxy.kept("quarantine")
    for i in range(50):
        copies = sum(m.count(b"unique-%d." % i) for m in kept)
        told = replies.get(i, "no reply")
        check(told == "250" or told.startswith("554"), "client %d was told %r" % (i, told))
        check(copies == 1, "message %d was kept %d times" % (i, copies))


def trickling_clients(proxy, idle_s):
    """A client that sends a byte now and then but never ends a line is closed
    after the idle time; one that ends a line now and then is kept."""
    with socket.create_connection(("127.0.0.1", proxy.port), timeout=30) as trickle, \
            socket.create_connection(("127.0.0.1", proxy.port), timeout=30) as talker:
        trickle.recv(512)
        talker.recv(512)
        start = time.monotonic()
        told, talked, closed_after = b"", b"", None
        while time.monotonic() - start < idle_s * 3 and closed_after is None:
            try:
                trickle.sendall(b"N")
                trickle.settimeout(0.5)
                data = trickle.recv(512)
                told += data
                if not data:
                    closed_after = time.monotonic() - start
            except socket.timeout:
                pass
            except OSError:
                closed_after = time.monotonic() - start
            talker.sendall(b"NOOP\r\n")
            talker.settimeout(10)
            talked += talker.recv(512)
        check(told.startswith(b"421 4.4.2"), "the trickling client was told %r" % told)
        check(closed_after is not None and idle_s <= closed_after < idle_s * 3,
              "the trickling client was closed after %r s (idle time %d s)" % (closed_after, idle_s))
        check(talked.count(b"250 ") >= idle_s and b"421" not in talked,
              "the client that ended its lines was told %r" % talked)


def reported_messages(proxy):
    """--query-only: what would be stopped goes on, marked at the top with why."""
    message = mail("Party", "Come along!\r\n")
    told = send(proxy.port, "me@example.org", ["bcc%d@example.net" % i for i in range(12)], message)
    check(told == "250", "a reported message was told %r" % told)
    kept = proxy.kept("outbox")
    field = (b"X-Ravelgate-Report: possibly sent by a mass-mailing worm (reported, not stopped; "
             b"too many recipients: 12 (10 or more stops))\r\n")
    head = kept[0][:len(kept[0]) - len(message)] if kept else b""
    check(len(kept) == 1 and kept[0].endswith(message) and field in head,
          "the reported message was not kept as sent with its report on top: %r" % kept[-1:])
    check(not proxy.kept("quarantine"), "a reported message was quarantined")


def query_only_and_short_idle(build, prefix, out):
    proxy = Proxy(build, prefix, out, "--query-only", "--idle-timeout", "3")
    try:
        reported_messages(proxy)
        trickling_clients(proxy, 3)
    finally:
        proxy.stop()
    return proxy.text()


def relayed_messages(build, prefix, out):
    # The Bcc recipient is taken with 251 ("will forward"), a success like 250.
    upstream = Upstream(os.path.join(out + "-upstream", "first"), refuse="nobody@example.net",
                        extra=["--forward", "bcc@example.net"])
    # The upstream from the settings file, as a user would keep it.
    config = out + "-relay.ini"
    with open(config, "w") as f:
        f.write("[ravelproxy]\nupstream = 127.0.0.1:%d\nallow-plain-upstream = yes\n" % upstream.port)
    proxy = Proxy(build, prefix, out, "--config", "Z:" + config.replace("/", "\\"))
    second = None
    try:
        # Passed on as it was sent: dot-stuffing undone and done again, 8-bit text, Bcc in the envelope.
        body = ".a dot first\r\n..two dots\r\ncaf\xe9\r\n"
        told = send(proxy.port, "me@example.org", ["to@example.net", "bcc@example.net"], mail("Report", body),
                    mail_options=["BODY=8BITMIME"])
        check(told == "250", "a relayed message was told %r" % told)
        received = upstream.received()
        if check(len(received) == 1, "the upstream got %d messages" % len(received)):
            envelope, data = received[0]
            check(envelope == ["me@example.org", "to@example.net", "bcc@example.net"],
                  "the upstream got the envelope %r" % envelope)
            check(data == mail("Report", body), "the upstream got other data: %r" % data[-80:])
        check(not proxy.kept("outbox"), "a relayed message was also kept in the outbox")

        # The other real clients, each with its own message: what they send is what arrives.
        for client in ("msmtp", "curl"):
            time.sleep(4)
            message = mail("From %s" % client, ".%s says hello\r\n..and dots\r\ncaf\xe9 au lait\r\n" % client)
            said = send_with(client, proxy.port, "me@example.org", "%s@example.net" % client, message, out)
            check(said.returncode == 0, "%s was refused: %s" % (client, said.stdout[-500:] + said.stderr[-500:]))
            got = [d for e, d in upstream.received() if e[1:] == ["%s@example.net" % client]]
            # msmtp adds the Date and Message-ID a message lacks, above the rest.
            check(len(got) == 1 and got[0].endswith(message) and (client == "msmtp" or got[0] == message),
                  "%s: the upstream got %r" % (client, got))

        # A burst: the first goes on, the later ones are refused, kept in the quarantine, never relayed.
        time.sleep(4)
        before = len(upstream.received())
        burst = [send(proxy.port, "me@example.org", ["mate%d@example.net" % i], mail("Re: invoice", "Open it.\r\n"))
                 for i in range(3)]
        check(burst[0] == "250" and all(t.startswith("554 5.7.1") for t in burst[1:]),
              "a burst through the upstream was told %r" % burst)
        check(len(upstream.received()) == before + 1, "the upstream got %d of the burst" %
              (len(upstream.received()) - before))
        check(len(proxy.kept("quarantine")) == 2, "the quarantine holds %d of the burst" % len(proxy.kept("quarantine")))

        # One upstream session for all of them: no new connection, TLS or sign-in per message.
        check(len(set(upstream.peers())) == 1, "the upstream saw sessions %r" % upstream.peers())

        # The upstream's refusal of a recipient reaches the client as it came.
        delivered = len(upstream.received())
        time.sleep(4)
        told = send(proxy.port, "me@example.org", ["to@example.net", "nobody@example.net"], mail("Hi", "x\r\n"))
        check(told.startswith("550 5.1.1 No such user here"), "the upstream's refusal was passed on as %r" % told)
        check(len(upstream.received()) == delivered, "a message with a refused recipient was delivered")

        # The upstream down: the client is told to try later; once it is up, the same message goes.
        upstream.stop()
        time.sleep(4)
        message = mail("Later", "sent when the server is back\r\n")
        told = send(proxy.port, "me@example.org", ["to@example.net"], message)
        check(told.startswith("451 4.4.1"), "with the upstream down the client was told %r" % told)
        second = Upstream(os.path.join(out + "-upstream", "second"), port=upstream.port, extra=["--idle-timeout", "2"])
        time.sleep(4)
        told = send(proxy.port, "me@example.org", ["to@example.net"], message)
        check(told == "250", "once the upstream was back the client was told %r" % told)
        check([d for _, d in second.received()] == [message], "the message did not reach the upstream once")

        # The upstream closes the kept session while it is idle: the next message goes on a new one.
        time.sleep(4)
        told = send(proxy.port, "me@example.org", ["to@example.net"], mail("After a pause", "idle\r\n"))
        check(told == "250", "after the upstream closed the idle session the client was told %r" % told)
        check(len(second.received()) == 2 and len(set(second.peers())) == 2,
              "the idle-closed session: the upstream got %d messages on sessions %r"
              % (len(second.received()), second.peers()))
    finally:
        proxy.stop()
        for server in (upstream, second):
            if server and server.process.poll() is None:
                server.stop()
    return proxy.text()


def main():
    source, build = sys.argv[1], sys.argv[2]
    prefix = os.path.join(build, "proxy-test-wineprefix")
    out = os.path.join(build, "proxy-test")
    prepare_prefix(source, build, prefix)
    proxy = Proxy(build, prefix, out, "--max-size", "4000")
    try:
        judged_messages(proxy)
        limits_and_clients(proxy)
    finally:
        proxy.stop()
    log = proxy.text()
    # The log file holds the same line per message as standard output.
    printed = [line for line in log.splitlines() if " verdict " in line]
    in_file = [line for line in proxy.log_file().splitlines() if " verdict " in line]
    check(printed and in_file == printed, "the log file differs from what was printed: %r" % in_file[:3])
    check(proxy.log_file().splitlines()[0].endswith(" UTC clients must give the proxy login (AUTH PLAIN or LOGIN; "
                                                   "ravelproxy --client-login shows it)"),
          "the log does not begin by saying that clients must give the login")
    check(all(" recipients " in line and " size " in line and " reply " in line and " from <" in line
              for line in in_file), "a log line lacks a field")
    check("Lunch" not in proxy.log_file() and "Hello" not in proxy.log_file(), "the log file holds a subject or body")
    prepare_prefix(source, build, prefix)
    log += query_only_and_short_idle(build, prefix, out)
    prepare_prefix(source, build, prefix)
    log += relayed_messages(build, prefix, out)
    check("Lunch" not in log and "Hello" not in log, "the log holds a subject or a body")
    if failures:
        print(log)
        print("FAILED:\n  " + "\n  ".join(failures))
        return 1
    print("every client got its answer; what was kept is what was sent")
    return 0


if __name__ == "__main__":
    sys.exit(main())


if __name__ == "__main__":
    sys.exit(main())
