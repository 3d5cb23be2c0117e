#!/usr/bin/env python3
"""ravelproxy.exe as a program of the user's session, under Wine in a prefix
of its own: a second start names the one that runs and ends, the status
tells where it is and what it stopped today, --stop stops it (its sessions
closed, the port free again), a port held by another program is named as
such; credentials set and roots trusted while it runs are taken up without
a restart, --reload opens a new upstream session; and an upstream that does
not answer (a socket that listens and says nothing, aiosmtpd hanging at
AUTH) is said to have not answered in time. Upstreams are aiosmtpd, clients
smtplib, all on loopback.

    usage: proxy_control_test.py SOURCE_DIR BUILD_DIR
"""
import os
import re
import smtplib
import socket
import subprocess
import sys
import time

import proxy_harness as harness

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "events"))
import event_trace  # noqa: E402
import test_certificates
from proxy_harness import check, wait_for


def command(build, prefix, out, *args, typed=None):
    """(exit code, standard output, standard error) of one ravelproxy run.
    Its streams go to files: a Wine server it starts may outlive it."""
    folder = out + "-commands"
    os.makedirs(folder, exist_ok=True)
    paths = [os.path.join(folder, "command.%s" % name) for name in ("out", "err")]
    with open(paths[0], "wb") as stdout, open(paths[1], "wb") as stderr:
        done = subprocess.run([os.path.join(build, "wine-run"), os.path.join(build, "bin", "ravelproxy.exe"), *args],
                              env=dict(os.environ, RAVELGATE_WINEPREFIX=prefix),
                              input=typed.encode() if typed is not None else None,
                              stdin=None if typed is not None else subprocess.DEVNULL,
                              stdout=stdout, stderr=stderr, timeout=180)
    return (done.returncode,) + tuple(open(p, "rb").read().decode("utf-8", "replace") for p in paths)


def status(build, prefix, out):
    """The running proxy's status as a dict, or None."""
    code, text, _ = command(build, prefix, out, "--status")
    if code != 0:
        return None
    return dict(line.split("=", 1) for line in text.splitlines() if "=" in line)


def port_is_free(port):
    with socket.socket() as probe:
        # Connections the proxy closed may wait out their time: they do not hold the port.
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def windows(path):
    return "Z:" + path.replace("/", "\\")


def one_per_user(build, prefix, out):
    """A second start, the status, --stop, and the port afterwards; the
    events of the start, the stop and the refusal in between."""
    os.environ["WINEDEBUG"] = event_trace.TRACE_CHANNELS  # the proxy's events into its output
    try:
        proxy = harness.Proxy(build, prefix, out)
    finally:
        del os.environ["WINEDEBUG"]
    try:
        banner = proxy.text()
        for expected in ("upstream none: messages that may go wait in the outbox",
                         "outbox " + windows(out) + "\\outbox", "quarantine " + windows(out) + "\\quarantine",
                         "log " + windows(out) + "\\log\\proxy.log"):
            check(expected in banner, "the start banner lacks %r: %r" % (expected, banner))

        shown = status(build, prefix, out)
        if check(shown is not None, "--status found no proxy"):
            check(shown.get("address") == "127.0.0.1:%d" % proxy.port, "status address: %r" % shown)
            check(shown.get("upstream") == "", "status upstream: %r" % shown)
            for name, folder in (("outbox", "outbox"), ("quarantine", "quarantine"), ("log", "log\\proxy.log")):
                check(shown.get(name) == windows(out) + "\\" + folder, "status %s: %r" % (name, shown))
            check(shown.get("stopped-today") == "0", "stopped-today before anything was stopped: %r" % shown)
            pid = shown.get("pid", "?")

        # Started again, with another port and folders: it names the running one and ends.
        second = os.path.join(out, "second")
        code, text, err = command(build, prefix, out, "--port", "0", "--log", windows(second) + "\\proxy.log")
        check(code == 0, "a second start ended with %d: %r %r" % (code, text, err))
        check(re.search(r"already running for this user \(PID %s\) on 127\.0\.0\.1:%d; its log: %s" % (
            re.escape(pid), proxy.port, re.escape(windows(out) + "\\log\\proxy.log")), text),
            "a second start said %r %r" % (text, err))
        check("listening on" not in text and not os.path.exists(second),
              "a second start went on to listen or to make its log: %r" % text)

        # What it stopped today: twelve Bcc recipients stop a message.
        told = harness.send(proxy.port, "me@example.org", ["bcc%d@example.net" % i for i in range(12)],
                            harness.mail("Party", "Come along!\r\n"))
        check(told.startswith("554 5.7.1"), "the twelve-recipient message was told %r" % told)
        shown = status(build, prefix, out) or {}
        check(shown.get("stopped-today") == "1", "stopped-today after one stop: %r" % shown)

        # --stop closes the sessions too, as Ctrl+C does.
        idle = socket.create_connection(("127.0.0.1", proxy.port), timeout=30)
        check(idle.recv(512).startswith(b"220 "), "the idle session was not greeted")
        code, text, err = command(build, prefix, out, "--stop")
        check(code == 0 and "asked the proxy (PID %s) to stop" % pid in text and "it stopped" in text,
              "--stop ended with %d: %r %r" % (code, text, err))
        try:
            idle.settimeout(10)
            rest = idle.recv(512)
            while rest:  # a 421 line may come first
                rest = idle.recv(512)
            closed = True
        except socket.timeout:
            closed = False
        except OSError:
            closed = True
        idle.close()
        check(closed, "the idle session was still open after --stop")
        try:
            proxy.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            pass
        check(proxy.process.poll() is not None, "the proxy still ran after --stop said it stopped")
        check(wait_for(lambda: port_is_free(proxy.port), 5), "the port was not free after --stop")
        # The module's stop, then the proxy's refusal; the second start, which
        # found this one running, wrote nothing.
        events = event_trace.parse(proxy.text())
        listening = "127.0.0.1:%d" % proxy.port
        if check([e.id for e in events] == [2000, 1000, 2002, 2001], "the events were %r" % events):
            check(events[0].inserts == [listening, "none (messages wait in the outbox)"], "start: %r" % events[0])
            check(events[1].inserts[:3] == ["too many recipients", "12 recipients (10 or more stops)", "12"],
                  "stop: %r" % events[1])
            check(events[2].inserts[0].startswith("554 5.7.1") and events[2].inserts[2] == "12",
                  "refusal: %r" % events[2])
            check(events[3].inserts == [listening] and events[3].level == event_trace.INFORMATION,
                  "stopped: %r" % events[3])
        code, text, err = command(build, prefix, out, "--stop")
        check(code == 1 and "no proxy runs for this user" in text, "--stop with none running: %d %r %r"
              % (code, text, err))
    finally:
        proxy.stop()
    return proxy.text()


def port_held_by_another_program(build, prefix, out):
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", 0))
        holder.listen(1)
        port = holder.getsockname()[1]
        code, text, err = command(build, prefix, out, "--port", str(port), "--log", windows(out) + "\\held.log")
    check(code == 2, "a start on a port another program holds ended with %d" % code)
    # The holder is not a Windows process: Wine's TCP table names no owner for it.
    check(re.search(r"127\.0\.0\.1:%d is used by another program( \(PID \d+[^)]*\))?$" % port, err.strip()),
          "a start on a held port said %r %r" % (text, err))
    check("10048" not in err, "the error number was shown instead: %r" % err)


def credentials_while_running(build, prefix, out, certificates):
    """Credentials set while the proxy runs are used by its next message;
    --reload makes the next message open a new upstream session."""
    password = "n3w-Pass!"
    upstream = harness.Upstream(os.path.join(out + "-upstream", "credentials"),
                                extra=["--starttls", *certificates["good"], "--auth", "alice:" + password])
    name = "localhost:%d" % upstream.port
    proxy = None
    try:
        code, _, err = command(build, prefix, out, "--set-credentials", "--upstream", name,
                               typed="alice\nthe-old-one\n")
        check(code == 0, "--set-credentials failed: %r" % err)
        proxy = harness.Proxy(build, prefix, out, "--upstream", name)
        check("upstream %s (STARTTLS), signing in with the kept credentials" % name in proxy.text(),
              "the banner does not name the upstream: %r" % proxy.text())
        first = harness.mail("Old credentials", "refused\r\n")
        told = harness.send(proxy.port, "me@example.org", ["a@example.net"], first)
        check(told.startswith("535 5.7.8"), "with the old credentials the client was told %r" % told)

        code, _, err = command(build, prefix, out, "--set-credentials", "--upstream", name,
                               typed="alice\n%s\n" % password)
        check(code == 0, "--set-credentials while it runs failed: %r" % err)
        # Unlike each other, so that the module lets each go.
        messages = [harness.mail("Minutes of Tuesday", "The board met at nine.\r\n", to="ann@example.net"),
                    harness.mail("Train times", "We leave at 7:42 from platform 3.\r\n", to="bob@example.com"),
                    harness.mail("Your invoice", "Number 4471 is paid, thank you.\r\n", to="cy@example.org")]
        recipients = ["ann@example.net", "bob@example.com", "cy@example.org"]
        told = []
        for message, recipient in zip(messages[:2], recipients):
            time.sleep(4)  # past this prefix's send rate of one within 3 s
            told.append(harness.send(proxy.port, "me@example.org", [recipient], message))
        check(told == ["250", "250"], "with the new credentials the client was told %r" % told)
        check(re.search(r"UTC upstream credentials for %s reloaded" % re.escape(name), proxy.log_file()),
              "the log does not say the credentials were reloaded")

        code, text, err = command(build, prefix, out, "--reload")
        check(code == 0 and "credentials are kept for %s" % name in text, "--reload said %d %r %r" % (code, text, err))
        time.sleep(4)
        told = harness.send(proxy.port, "me@example.org", [recipients[2]], messages[2])
        check(told == "250", "after --reload the client was told %r" % told)
        got = [d for _, d in upstream.received()]
        check(got == messages, "the upstream got %d of the 3 messages" % len(got))
        peers = upstream.peers()
        # The two before the reload shared one kept session, the one after it has its own.
        check(len(peers) == 3 and peers[0] == peers[1] and peers[2] != peers[1],
              "the upstream sessions of the messages: %r" % peers)
        check(password not in proxy.text() and "the-old-one" not in proxy.text(), "a password is in the log")
    finally:
        if proxy:
            proxy.stop()
        upstream.stop()
    return proxy.text() if proxy else ""


def root_trusted_while_running(build, prefix, out, later):
    """An upstream whose CA the prefix trusts only once the proxy runs."""
    upstream = harness.Upstream(os.path.join(out + "-upstream", "later-root"), extra=["--starttls", *later["good"]])
    proxy = harness.Proxy(build, prefix, out, "--upstream", "localhost:%d" % upstream.port)
    try:
        message = harness.mail("Trusted later", "now\r\n")
        told = harness.send(proxy.port, "me@example.org", ["a@example.net"], message)
        check(told.startswith("451 4.7.5"), "before its root was trusted the client was told %r" % told)
        trusted = subprocess.run([os.path.join(build, "wine-run"), "trust_test_root.exe", windows(later["ca_der"])],
                                 env=dict(os.environ, RAVELGATE_WINEPREFIX=prefix), cwd=os.path.join(build, "bin"),
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 timeout=120)
        check(trusted.returncode == 0, "trusting the later CA failed")
        time.sleep(4)
        told = harness.send(proxy.port, "me@example.org", ["a@example.net"], message)
        check(told == "250", "once its root was trusted the client was told %r" % told)
        check([d for _, d in upstream.received()] == [message], "the upstream did not get the message")
    finally:
        proxy.stop()
        upstream.stop()
    return proxy.text()


def silent_upstreams(build, prefix, out, certificates):
    """Upstreams that do not answer: the client is told so, and so is the log."""
    log = ""
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(4)  # taken by the system, never accepted: no greeting ever
    stalling = harness.Upstream(os.path.join(out + "-upstream", "stalling"),
                                extra=["--starttls", *certificates["good"], "--auth", "alice:pw",
                                       "--stall-auth", "8"])
    cases = [
        # (name, upstream port, the client is told, the log says)
        ("no greeting", silent.getsockname()[1], "451 4.4.1 The outgoing server did not answer in time;",
         'upstream said "no answer in time (timed out)"'),
        ("no answer to AUTH", stalling.port,
         "451 4.4.1 The outgoing server did not answer the sign-in in time;",
         'upstream said "no answer in time (timed out)"'),
    ]
    try:
        name = "localhost:%d" % stalling.port
        code, _, err = command(build, prefix, out, "--set-credentials", "--upstream", name, typed="alice\npw\n")
        check(code == 0, "--set-credentials failed: %r" % err)
        for case, port, expected, logged in cases:
            proxy = harness.Proxy(build, prefix, out, "--upstream", "localhost:%d" % port, "--upstream-timeout", "2")
            try:
                told = harness.send(proxy.port, "me@example.org", ["a@example.net"], harness.mail(case, "x\r\n"))
                check(told.startswith(expected), "%s: the client was told %r" % (case, told))
                check(logged in proxy.log_file(), "%s: the log says %r" % (case, proxy.log_file()[-400:]))
                check("refused the credentials" not in proxy.text(), "%s: a refusal was reported" % case)
            finally:
                proxy.stop()
            log += proxy.text()
    finally:
        silent.close()
        stalling.stop()
    return log


def main():
    source, build = sys.argv[1], sys.argv[2]
    prefix = os.path.join(build, "proxy-control-wineprefix")
    out = os.path.join(build, "proxy-control")
    certificates = harness.prepare_prefix(source, build, prefix)
    # A CA of its own that the prefix does not trust until a case says so.
    later = test_certificates.make(prefix + "-later-certificates")
    os.makedirs(out, exist_ok=True)
    log = one_per_user(build, prefix, out)
    port_held_by_another_program(build, prefix, out)
    log += credentials_while_running(build, prefix, out, certificates)
    log += root_trusted_while_running(build, prefix, out, later)
    log += silent_upstreams(build, prefix, out, certificates)
    if harness.failures:
        print(log)
        print("FAILED:\n  " + "\n  ".join(harness.failures))
        return 1
    print("one proxy per user, stopped on request, credentials and roots taken up while it runs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
