#!/usr/bin/env python3
"""A desktop mail client through ravelproxy as its user meets it: Claws
Mail (Debian's) under the test display, set up in a throw-away home with
the proxy as its outgoing server and the proxy login, driven with real key
presses and clicks by the demo's own steps (scripts/demo-desktop). The
proxy relays to aiosmtpd, the real upstream; automatic clean is off, so the
burst raises the module's slide alert, answered "Stop this e-mail" with a
click. Checked: what reached the upstream, what the quarantine keeps, what
the client was told and showed, and the screenshots. In a prefix of its own.

    usage: desktop_client_test.py SOURCE_DIR BUILD_DIR
"""
import os
import shutil
import subprocess
import sys
import types

import proxy_harness as clients

REFUSAL = "SMTP< 554 5.7.1 Refused: this message looks like it was sent by a mass-mailing worm"
SCREENSHOTS = ["1-composer.png", "2-sent.png", "3-alert.png", "4-refusal.png", "5-refusal-log.png"]


def demo_desktop(source):
    path = os.path.join(source, "scripts", "demo-desktop")
    module = types.ModuleType("demo_desktop")
    module.__file__ = path
    with open(path, encoding="utf-8") as f:
        exec(compile(f.read(), path, "exec"), module.__dict__)
    return module


def colours(png):
    shown = subprocess.run(["identify", "-format", "%k", png], capture_output=True, text=True, timeout=60)
    return int(shown.stdout.strip() or 0)


def main():
    source, build = sys.argv[1], sys.argv[2]
    prefix = os.path.join(build, "desktop-client-wineprefix")
    out = os.path.join(build, "desktop-client")
    os.environ["RAVELGATE_WINEPREFIX"] = prefix  # for the window probe, too
    steps = demo_desktop(source)
    clients.prepare_prefix(source, build, prefix)
    registered = subprocess.run([os.path.join(source, "scripts", "register-components"), build],
                                capture_output=True, text=True, timeout=300)
    clients.check(registered.returncode == 0, "registering the components: " + registered.stderr[-500:])
    automatic_off = subprocess.run([os.path.join(build, "wine-run"), "ravelctl.exe", "raw", "set", "HMO:AutoClean", "0"],
                                   cwd=os.path.join(build, "bin"), capture_output=True, timeout=120)
    clients.check(automatic_off.returncode == 0, "automatic clean off")

    upstream_folder = out + "-upstream"
    shutil.rmtree(upstream_folder, ignore_errors=True)  # the server numbers what it takes from 1
    upstream = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "upstream_fixture.py"),
                                 upstream_folder, "0", "240"], stdout=subprocess.PIPE, text=True)
    proxy = None
    seen = {}
    try:
        line = upstream.stdout.readline()
        if not line.startswith("port "):
            raise RuntimeError("the upstream server did not start: %r" % line)
        proxy = clients.Proxy(build, prefix, out, "--upstream", "127.0.0.1:%s" % line.split()[1],
                              "--allow-plain-upstream")
        try:
            steps.run(build, out, proxy.port, proxy.login, seen)
        except (TimeoutError, RuntimeError, subprocess.SubprocessError) as error:
            clients.check(False, "the client could not be driven: %s" % error)
            steps.screenshot(out, "failed.png")
    finally:
        if proxy:
            proxy.stop()
        upstream.terminate()
        upstream.wait(30)

    # The ordinary message and the burst's first reached the upstream as the client wrote them.
    received = []
    for name in sorted(n for n in os.listdir(upstream_folder) if n.endswith(".data")):
        with open(os.path.join(upstream_folder, name), "rb") as f:
            data = f.read()
        with open(os.path.join(upstream_folder, name[:-5] + ".envelope")) as f:
            received.append((f.read().split(), data))
    clients.check([e for e, _ in received] == [["lena.fischer@example.com", "oscar.brandt@example.com"],
                                               ["lena.fischer@example.com", "marta.silva@example.com"]],
                  "the upstream got the envelopes %r" % [e for e, _ in received])
    ordinary = [d for e, d in received if e[1:] == ["oscar.brandt@example.com"]]
    clients.check(len(ordinary) == 1 and b"Subject: Lunch on Friday\r\n" in ordinary[0]
                  and b"X-Mailer: Claws Mail" in ordinary[0] and b"at the usual place?" in ordinary[0],
                  "the ordinary message did not reach the upstream as written: %r" % ordinary)
    clients.check(not seen.get("ordinary_error"), "the client showed an error for the ordinary message")

    # The stopped one: kept in the quarantine, refused to the client, still in its composer.
    quarantine = proxy.kept("quarantine") if proxy else []
    clients.check(len(quarantine) == 1 and b"X-Ravelgate-Envelope-To: <paul.weber@example.net>" in quarantine[0]
                  and b"X-Mailer: Claws Mail" in quarantine[0],
                  "the quarantine holds %r" % [q[:200] for q in quarantine])
    clients.check(seen.get("alert") is not None, "no slide alert was answered")
    told = [line for line in seen.get("network_log", "").splitlines() if "SMTP< 5" in line]
    clients.check(len(told) == 1 and REFUSAL in told[0], "the client's log shows the refusals %r" % told)
    clients.check(seen.get("error_dialog"), "the client showed no error dialog")
    clients.check(seen.get("refused_composer_open"), "the refused message's composer closed: the client dropped it")
    clients.check(seen.get("log_window"), "\"View log\" did not open the client's network log")
    sent = seen.get("sent", [])
    clients.check(len(sent) == 2 and not any(b"paul.weber" in m for m in sent),
                  "the client's Sent folder holds %d messages: %r" % (len(sent), [m[:120] for m in sent]))
    drafts = seen.get("drafts", [])
    clients.check(len(drafts) == 1 and b"To: Paul Weber <paul.weber@example.net>" in drafts[0],
                  "the client did not keep the refused message among its drafts: %r" % [m[:120] for m in drafts])

    for name in SCREENSHOTS:
        path = os.path.join(out, name)
        # A screenshot of windows has many colours; a blank screen has one.
        clients.check(os.path.exists(path) and colours(path) > 50, "screenshot %s is missing or blank" % name)

    if clients.failures:
        print(proxy.text() if proxy else "")
        print(seen.get("network_log", "")[-3000:])
        print("FAILED:\n  " + "\n  ".join(clients.failures))
        return 1
    print("the client's message went; the burst was stopped by the alert, and the client showed the refusal")
    return 0


if __name__ == "__main__":
    sys.exit(main())
