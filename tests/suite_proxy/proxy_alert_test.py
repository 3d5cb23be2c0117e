#!/usr/bin/env python3
"""The alert path through ravelproxy as a person meets it: automatic clean
off, a burst of similar messages sent through the proxy, the module's slide
alert answered with a real pointer click on "Stop this e-mail" (xdotool,
as the demo driver answers it), and the client told 554 while the message
waits in the quarantine. Runs under the test display, in a prefix of its own.

    usage: proxy_alert_test.py SOURCE_DIR BUILD_DIR
"""
import os
import subprocess
import sys
import threading
import time
import types

import proxy_harness as clients

STOP_BUTTON = "Stop this e-mail"
PROMPT_CAPTION = "Ravelgate - Automatic Handling"
PROMPT_OK = 1


def demo_driver(source):
    """The demo's own window answering (scripts/demo-driver), as a module."""
    path = os.path.join(source, "scripts", "demo-driver")
    # The script has no .py name, so it is run into a module of its own.
    module = types.ModuleType("demo_driver")
    module.__file__ = path
    with open(path, encoding="utf-8") as f:
        exec(compile(f.read(), path, "exec"), module.__dict__)
    return module


def main():
    source, build = sys.argv[1], sys.argv[2]
    prefix = os.path.join(build, "proxy-alert-wineprefix")
    out = os.path.join(build, "proxy-alert")
    os.environ["RAVELGATE_WINEPREFIX"] = prefix  # for the window probe, too
    clients.prepare_prefix(source, build, prefix)
    registered = subprocess.run([os.path.join(source, "scripts", "register-components"), build],
                                capture_output=True, text=True, timeout=300)
    clients.check(registered.returncode == 0, "registering the components: " + registered.stderr[-500:])
    run = lambda *args: subprocess.run([os.path.join(build, "wine-run"), *args], cwd=os.path.join(build, "bin"),
                                       capture_output=True, timeout=120)
    # A person answers: automatic clean off.
    clients.check(run("ravelctl.exe", "raw", "set", "HMO:AutoClean", "0").returncode == 0, "automatic clean off")

    driver = demo_driver(source)
    proxy = clients.Proxy(build, prefix, out)
    session = driver.Session(build, out)
    told = {}
    try:
        def burst():
            for i in range(2):
                told[i] = clients.send(proxy.port, "me@example.org", ["pal%d@example.net" % i],
                                       clients.mail("Re: the photos", "Have a look.\r\n"))

        sender = threading.Thread(target=burst)
        sender.start()

        def is_slide_alert(window):
            return window["topmost"] and driver.child(
                window, lambda c: driver.button_text(c) == STOP_BUTTON) is not None

        try:
            alert = session.settled(session.wait_for("slide alert", is_slide_alert, 120))
            # The alert names the client by its connection: a Linux client has
            # no Windows process to name, so its address is what is said.
            session.screenshot("slide-alert.png")
            texts = [c["text"] for c in alert["children"]]
            clients.check(any(t.startswith("Sent by: a mail client on 127.0.0.1:") for t in texts),
                          "the alert does not name the client: %r" % texts)
            session.click(driver.child(alert, lambda c: driver.button_text(c) == STOP_BUTTON))
            # The one-time question whether to stop such messages by itself
            # from now on: answered without the box ticked.
            try:
                prompt = session.wait_for("prompt", lambda w: w["text"] == PROMPT_CAPTION, 30)
                session.click(driver.child(prompt, lambda c: c["id"] == PROMPT_OK))
            except TimeoutError:
                pass
        except (TimeoutError, RuntimeError) as error:
            clients.check(False, "the alert could not be answered: %s" % error)
        sender.join(120)
        clients.check(told.get(0) == "250", "the burst's first was told %r" % told.get(0))
        clients.check(str(told.get(1)).startswith("554 5.7.1 Refused"), "the stopped message was told %r" % told.get(1))
        quarantine = proxy.kept("quarantine")
        clients.check(len(quarantine) == 1 and b"pal1@example.net" in quarantine[0],
                      "the quarantine holds %d messages" % len(quarantine))
        clients.check(len(proxy.kept("outbox")) == 1, "the stopped message went to the outbox too")
    finally:
        proxy.stop()
    if clients.failures:
        print(proxy.text())
        print("FAILED:\n  " + "\n  ".join(clients.failures))
        return 1
    print("the alert was answered with a click; the message was refused and kept")
    return 0


if __name__ == "__main__":
    sys.exit(main())
