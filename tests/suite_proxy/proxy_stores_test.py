#!/usr/bin/env python3
"""Getting stopped and waiting messages back, with the real proxy, the real
module, aiosmtpd as the upstream and swaks and msmtp as the clients, in a
prefix of its own. A quarantined message with Bcc recipients, released by
ravelctl, reaches the upstream once with every envelope recipient and none
of the proxy's fields, also when two releases race; what the outbox kept
while no upstream was set goes when the proxy starts with one, and with
"ravelctl outbox flush"; an upstream that refuses for now leaves it waiting,
one that refuses for good moves it to "refused".

    usage: proxy_stores_test.py SOURCE_DIR BUILD_DIR
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import time

import proxy_harness as harness

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "events"))
import event_trace  # noqa: E402

check = harness.check


def stored_file(folder, message_id):
    """The waiting file of that ID, wherever in the folder; None if none."""
    named = [f for f in harness.waiting_files(folder) if os.path.basename(f) == message_id + ".eml"]
    return named[0] if named else None


def win(path):
    return "Z:" + path.replace("/", "\\")


def ravelctl(build, prefix, *args, stdin=None):
    """(exit code, stdout, stderr) of one ravelctl run."""
    done = subprocess.run([os.path.join(build, "wine-run"), os.path.join(build, "bin", "ravelctl.exe"), *args],
                          env=dict(os.environ, RAVELGATE_WINEPREFIX=prefix), input=stdin if stdin else b"",
                          capture_output=True, timeout=180)
    return done.returncode, done.stdout.decode("latin-1"), done.stderr.decode("latin-1")


def listing(build, prefix, what, folder):
    code, out, err = ravelctl(build, prefix, what, "--json", "--" + what, win(folder))
    if not check(code == 0, "ravelctl %s --json: %d %s" % (what, code, err)):
        return []
    return json.loads(out)["messages"]


def data_after_proxy_fields(kept):
    """The client's data of a stored file: what follows the proxy's last field."""
    start = kept.index(b"X-Ravelgate-Proxy-Fields: ")
    return kept[kept.index(b"\r\n", start) + 2:]


def swaks(port, recipients, subject, body):
    user, password = harness.LOGINS[port]
    return subprocess.run(["swaks", "--server", "127.0.0.1", "--port", str(port), "--auth", "PLAIN",
                           "--auth-user", user, "--auth-password", password, "--from", "me@example.org",
                           "--to", ",".join(recipients), "--header", "Subject: " + subject, "--body", body,
                           "--timeout", "60"], capture_output=True, text=True, timeout=120)


def msmtp(port, recipient, message, out):
    return harness.send_with("msmtp", port, "me@example.org", recipient, message, out)


def released_once(build, prefix, out):
    """Stopped for its twelve Bcc recipients, released with each of them."""
    stores = out + "-stores"
    shutil.rmtree(stores, ignore_errors=True)
    quarantine = os.path.join(stores, "quarantine")
    upstream = harness.Upstream(os.path.join(out + "-upstream", "release"))
    config = out + "-release.ini"
    with open(config, "w") as f:
        f.write("upstream = 127.0.0.1:%d\nallow-plain-upstream = yes\n" % upstream.port)
    # The proxy itself keeps no upstream: only the release sends anything.
    proxy = harness.Proxy(build, prefix, out, "--quarantine", win(quarantine))
    try:
        bcc = ["bcc%d@example.net" % i for i in range(12)]
        said = swaks(proxy.port, bcc, "Party", "Come along!\n")
        check(said.returncode != 0 and "554 5.7.1" in said.stdout,
              "twelve Bcc recipients were not refused: " + said.stdout[-800:])
        time.sleep(4)
        said = swaks(proxy.port, ["x%d@example.net" % i for i in range(11)], "Second", "Also stopped.\n")
        check("554 5.7.1" in said.stdout, "the second message was not refused: " + said.stdout[-800:])
    finally:
        proxy.stop()

    try:
        listed = listing(build, prefix, "quarantine", quarantine)
        party = [m for m in listed if m["subject"] == "Party"]
        second = [m for m in listed if m["subject"] == "Second"]
        if not check(len(listed) == 2 and party and second, "the quarantine lists %r" % listed):
            return
        party, second = party[0], second[0]
        check(party["recipient_count"] == 12 and party["state"] == "waiting" and party["from"] == "me@example.org"
              and "too many recipients" in party["reason"], "the listing of the Bcc message: %r" % party)
        code, shown, err = ravelctl(build, prefix, "quarantine", "show", party["id"], "--json", "--quarantine",
                                    win(quarantine))
        check(code == 0 and json.loads(shown)["recipients"] == bcc, "show gave %d %r %r" % (code, shown, err))
        stored = open(stored_file(quarantine, party["id"]), "rb").read()

        # IDs that would name a file elsewhere are refused before anything is read.
        for bad in ("..\\outbox\\x", "../x", "C:\\x"):
            code, _, err = ravelctl(build, prefix, "quarantine", "show", bad, "--quarantine", win(quarantine))
            check(code == 2 and "not a message ID" in err, "the ID %r was taken: %d %s" % (bad, code, err))

        # No upstream anywhere: said, and nothing changes.
        code, _, err = ravelctl(build, prefix, "quarantine", "release", second["id"], "--yes", "--quarantine",
                                win(quarantine))
        check(code == 1 and "no upstream is set" in err, "a release without an upstream: %d %s" % (code, err))
        # Not confirmed: nothing goes.
        code, _, err = ravelctl(build, prefix, "quarantine", "release", party["id"], "--config", win(config),
                                "--quarantine", win(quarantine), stdin=b"n\n")
        check(code == 1 and "not confirmed" in err, "an unconfirmed release: %d %s" % (code, err))
        check(not upstream.received(), "something reached the upstream before a release was confirmed")

        # Two releases of the same message at once: it goes once, and only
        # the one that sent it writes the release event.
        racers = [subprocess.Popen([os.path.join(build, "wine-run"), os.path.join(build, "bin", "ravelctl.exe"),
                                    "quarantine", "release", party["id"], "--yes", "--config", win(config),
                                    "--quarantine", win(quarantine)],
                                   env=event_trace.environment(dict(os.environ, RAVELGATE_WINEPREFIX=prefix)),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                  for _ in range(2)]
        ends = [(r.wait(180), r.stdout.read().decode("latin-1"), r.stderr.read().decode("latin-1")) for r in racers]
        check(sorted(e[0] for e in ends) == [0, 1], "two releases at once ended %r" % ends)
        for code, _, err in ends:
            events = event_trace.parse(err)
            if code != 0:
                check(events == [], "the release that lost wrote %r" % events)
            elif check(len(events) == 1 and events[0].id == 2003, "the release wrote %r" % events):
                check(events[0].level == event_trace.INFORMATION and
                      events[0].inserts[:2] == [party["id"], "12"] and
                      events[0].inserts[2].startswith("ravelctl quarantine release, run by ") and
                      events[0].inserts[3] == "(not recorded: policy Events\\IncludeSubject is not set)",
                      "the release's texts: %r" % events[0].inserts)
        received = upstream.received()
        if check(len(received) == 1, "the upstream got %d copies of the released message" % len(received)):
            envelope, data = received[0]
            check(envelope == ["me@example.org"] + bcc, "the released message went with the envelope %r" % envelope)
            check(data == data_after_proxy_fields(stored) and b"X-Ravelgate-" not in data,
                  "the upstream got other data than the client's: %r" % data[:300])
        code, _, err = ravelctl(build, prefix, "quarantine", "release", party["id"], "--yes", "--config",
                                win(config), "--quarantine", win(quarantine))
        check(code == 1 and "released already" in err, "a second release: %d %s" % (code, err))
        check(len(upstream.received()) == 1, "a second release sent it again")
        states = {m["id"]: m["state"] for m in listing(build, prefix, "quarantine", quarantine)}
        check(states == {party["id"]: "released", second["id"]: "waiting"}, "after the release: %r" % states)

        code, out_text, err = ravelctl(build, prefix, "quarantine", "delete", second["id"], "--quarantine",
                                       win(quarantine))
        check(code == 0 and stored_file(quarantine, second["id"]) is None,
              "delete: %d %s %s" % (code, out_text, err))
        code, _, err = ravelctl(build, prefix, "quarantine", "delete", "--older-than", "0", "--quarantine",
                                win(quarantine))
        check(code == 0 and listing(build, prefix, "quarantine", quarantine) == [],
              "delete --older-than 0 left %d: %s" % (code, err))
    finally:
        upstream.stop()


def outbox_sent_on(build, prefix, out):
    """Kept while no upstream was set; sent when the proxy starts with one,
    or by ravelctl outbox flush; a refusal for now leaves it, one for good
    moves it aside."""
    stores = out + "-stores"
    shutil.rmtree(stores, ignore_errors=True)
    outbox = os.path.join(stores, "outbox")
    first = harness.mail("First", "the oldest\r\n", to="one@example.net")
    proxy = harness.Proxy(build, prefix, out, "--outbox", win(outbox))
    try:
        said = msmtp(proxy.port, "one@example.net", first, out)
        check(said.returncode == 0, "msmtp into the outbox: " + said.stderr[-500:])
        time.sleep(4)
        said = swaks(proxy.port, ["two@example.net", "bcc@example.net"], "Second", "the newer\n")
        check(said.returncode == 0, "swaks into the outbox: " + said.stdout[-800:])
    finally:
        proxy.stop()
    kept = sorted(listing(build, prefix, "outbox", outbox), key=lambda m: m["arrived_time"])
    check([m["subject"] for m in kept] == ["First", "Second"], "the outbox lists %r" % kept)
    stored = {m["id"]: open(stored_file(outbox, m["id"]), "rb").read() for m in kept}

    # Started with an upstream, the proxy tries at once; the upstream is not
    # there yet, so they stay, and they go at a later round once it is,
    # oldest first.
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    proxy = harness.Proxy(build, prefix, out, "--outbox", win(outbox), "--upstream", "127.0.0.1:%d" % port,
                          "--allow-plain-upstream", "--outbox-retry", "2")
    upstream = None
    try:
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and " kept, " not in proxy.text():
            time.sleep(0.5)
        check(" kept, 451 4.4.1" in proxy.text(), "the first round did not say it kept them:\n" + proxy.text())
        check(len(harness.waiting_files(outbox)) == 2, "the outbox lost messages to an absent upstream")
        upstream = harness.Upstream(os.path.join(out + "-upstream", "outbox"), port=port)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and len(upstream.received()) < 2:
            time.sleep(0.5)
        received = upstream.received()
        check([e for e, _ in received] == [["me@example.org", "one@example.net"],
                                           ["me@example.org", "two@example.net", "bcc@example.net"]],
              "the outbox reached the upstream as %r" % [e for e, _ in received])
        check([d for _, d in received] == [data_after_proxy_fields(stored[m["id"]]) for m in kept],
              "the upstream got other data than the outbox kept")
        check(harness.waiting_files(outbox) == [], "sent messages are still in the outbox")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and proxy.text().count(" sent, upstream said") < 2:
            time.sleep(0.5)
        check(proxy.text().count(" sent, upstream said") == 2, "the log does not say each was sent:\n" + proxy.text())
    finally:
        proxy.stop()
        if upstream:
            upstream.stop()

    # ravelctl outbox flush, with the proxy stopped: each upstream answer as a case.
    cases = [
        (None, 0, "sent"),
        ("451 4.3.0 Try again later", 1, "waiting"),
        ("554 5.6.0 Not here", 1, "refused"),
    ]
    for reply, exit_code, state in cases:
        proxy = harness.Proxy(build, prefix, out, "--outbox", win(outbox))
        try:
            message = harness.mail("Flush %s" % state, "flushed\r\n", to="f@example.net")
            said = msmtp(proxy.port, "f@example.net", message, out)
            check(said.returncode == 0, "msmtp into the outbox: " + said.stderr[-500:])
        finally:
            proxy.stop()
        upstream = harness.Upstream(os.path.join(out + "-upstream", "flush-" + state),
                                    extra=["--reply-text", reply] if reply else [])
        try:
            code, text, err = ravelctl(build, prefix, "outbox", "flush", "--outbox", win(outbox), "--upstream",
                                       "127.0.0.1:%d" % upstream.port, "--allow-plain-upstream")
            check(code == exit_code, "outbox flush against %r ended %d: %s %s" % (reply, code, text, err))
            got = [d for _, d in upstream.received()]
            check(len(got) == (1 if state == "sent" else 0) and all(d.endswith(message) for d in got),
                  "against %r the upstream took %r" % (reply, got))
            states = [m["state"] for m in listing(build, prefix, "outbox", outbox)]
            check(states == ([] if state == "sent" else [state]), "against %r the outbox holds %r" % (reply, states))
            if state == "refused":
                refused = listing(build, prefix, "outbox", outbox)[0]
                check("554 5.6.0 Not here" in refused["outcome"], "the refusal is not kept with it: %r" % refused)
        finally:
            upstream.stop()
        # Each case begins with an empty outbox.
        shutil.rmtree(outbox, ignore_errors=True)


def outbox_credentials(build, prefix, out, certificates):
    """With --no-client-auth any program may fill the outbox; the user's
    upstream credentials go only with what a client that gave the login
    sent, as on the live relay: the other is refused by an upstream that
    asks for them, and kept aside with why."""
    stores = out + "-stores"
    shutil.rmtree(stores, ignore_errors=True)
    outbox = os.path.join(stores, "outbox")
    proxy = harness.Proxy(build, prefix, out, "--outbox", win(outbox), "--no-client-auth")
    try:
        signed = harness.mail("Signed", "from the user's client\r\n", to="s@example.net")
        anonymous = harness.mail("Anonymous", "from any program\r\n", to="a@example.net")
        told = [harness.send(proxy.port, "me@example.org", ["s@example.net"], signed)]
        time.sleep(4)
        told.append(harness.send(proxy.port, "me@example.org", ["a@example.net"], anonymous, login=False))
        check(told == ["250", "250"], "into the outbox the clients were told %r" % told)
    finally:
        proxy.stop()
    upstream = harness.Upstream(os.path.join(out + "-upstream", "credentials"),
                                extra=["--starttls", *certificates["good"], "--auth", "alice:s3cret-Pass!"])
    name = "localhost:%d" % upstream.port
    try:
        done = harness.set_credentials(build, prefix, name, "alice\ns3cret-Pass!\n")
        check(done.returncode == 0, "--set-credentials failed: %r" % done.stderr[-300:])
        code, text, err = ravelctl(build, prefix, "outbox", "flush", "--outbox", win(outbox), "--upstream", name)
        check(code == 1, "the flush ended %d: %s %s" % (code, text, err))
        check([d for _, d in upstream.received()] == [signed], "the upstream took %r" % upstream.received())
        states = {m["subject"]: (m["state"], m["outcome"]) for m in listing(build, prefix, "outbox", outbox)}
        check(list(states) == ["Anonymous"] and states["Anonymous"][0] == "refused"
              and "530" in states["Anonymous"][1], "after the flush the outbox holds %r" % states)
        check("s3cret-Pass!" not in text + err, "the password was shown")
    finally:
        upstream.stop()


def main():
    source, build = sys.argv[1], sys.argv[2]
    prefix = os.path.join(build, "stores-test-wineprefix")
    out = os.path.join(build, "stores-test")
    certificates = harness.prepare_prefix(source, build, prefix)
    released_once(build, prefix, out)
    outbox_sent_on(build, prefix, out)
    outbox_credentials(build, prefix, out, certificates)
    if harness.failures:
        print("FAILED:\n  " + "\n  ".join(harness.failures))
        return 1
    print("released and waiting messages reached the upstream once, with their whole envelope")
    return 0


if __name__ == "__main__":
    sys.exit(main())
